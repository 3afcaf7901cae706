// The security manager driven through the HCI event layer: device records, service
// checks in their fixed order, legacy and simple pairing, bonding, collisions, role
// switch around encryption, and no secret in any log line.
#include <algorithm>
#include <functional>
#include <string>

#include "btm_sec_int.h"
#include "l2c_int.h"
#include "stack_test.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> g_ev;  // application callbacks and check results, in order
// What on_authorize returns. Tests set it to refuse at once or to promise a later answer.
UINT8 g_authorize_rc;
// What on_sp returns. SetUp's value 1 neither accepts nor refuses, so a comparison or passkey
// request waits until the test replies itself.
UINT8 g_sp_rc;
UINT8 g_io_cap_answer = 0xFF;  // 0xFF: leave the io_cap the stack proposes
UINT8 g_link_key[16];
UINT8 g_link_key_type;
UINT32 g_num_val;
BOOLEAN g_just_works;
// Set to 0, on_link_key_req hands out a key of 0x5A bytes. Otherwise the application has none.
UINT8 g_link_key_req_rc = 1;
// 0xEE marks that on_sec has not run.
UINT8 g_sec_result = 0xEE;
int g_sec_calls;

std::string hex(const UINT8* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// A null service name is logged as an empty one.
UINT8 on_authorize(BD_ADDR, DEV_CLASS, UINT8*, UINT8* svc, UINT8 id, BOOLEAN) {
    g_ev.push_back("authorize " + std::to_string(id) + " " + (svc ? (const char*)svc : ""));
    return g_authorize_rc;
}
// Gives no PIN. The tests answer later with BTM_PINCodeReply, as a user would.
UINT8 on_pin(BD_ADDR, DEV_CLASS, UINT8* name) {
    g_ev.push_back(std::string("pin ") + (const char*)name);
    return 0;
}
// Keeps a copy of the key so that a test can check the byte order the application sees.
UINT8 on_link_key(BD_ADDR, DEV_CLASS, UINT8*, UINT8* key, UINT8 type) {
    memcpy(g_link_key, key, 16);
    g_link_key_type = type;
    g_ev.push_back("link key " + std::to_string(type));
    return 0;
}
UINT8 on_link_key_req(BD_ADDR, UINT8* key) {
    if (g_link_key_req_rc == 0) memset(key, 0x5A, 16);
    return g_link_key_req_rc;
}
UINT8 on_auth_cmpl(BD_ADDR, DEV_CLASS, UINT8*, int result) {
    g_ev.push_back("auth complete " + std::to_string(result));
    return 0;
}
UINT8 on_abort(BD_ADDR, DEV_CLASS, UINT8*) {
    g_ev.push_back("abort");
    return 0;
}
void on_bond_cancel(UINT8 result) {
    g_ev.push_back("bond cancel " + std::to_string(result));
}
// Overwrites io_cap in the event data itself, because the stack reads its proposal back from there
// after the callback.
UINT8 on_sp(UINT8 event, tBTM_SP_EVT_DATA* d) {
    g_ev.push_back("sp " + std::to_string(event));
    if (event == BTM_SP_IO_REQ_EVT && g_io_cap_answer != 0xFF) d->io_req.io_cap = g_io_cap_answer;
    if (event == BTM_SP_CFM_REQ_EVT) {
        g_num_val = d->cfm_req.num_val;
        g_just_works = d->cfm_req.just_works;
    }
    // The status joins the entry just pushed, giving "sp 8 0" for a good pairing and "sp 8 10" for
    // a failed one.
    if (event == BTM_SP_COMPLT_EVT) g_ev.back() += " " + std::to_string(d->complt.status);
    return g_sp_rc;
}
// Result callback of the security checks. The count lets a test tell a check reported twice from
// one reported once.
void on_sec(BD_ADDR, void*, UINT8 result) {
    g_sec_result = result;
    g_sec_calls++;
    g_ev.push_back("result " + std::to_string(result));
}

// The full set of callbacks. Tests that need one missing copy it, clear that pointer and register
// the copy.
const tBTM_APPL_INFO kApp = {on_authorize, on_pin,   on_link_key,    on_link_key_req,
                             on_auth_cmpl, on_abort, on_bond_cancel, on_sp};

// Fixture that feeds raw HCI events into the stack and compares the commands taken with sent() and
// the callbacks in g_ev. A step that should count commands must first drain the ones left over
// from its preparation.
class Sec : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        // Plenty of command credits, so commands go out without the tests having to complete the
        // earlier ones.
        btu_cb.cmd_ctrl[0].credits = 100;
        credits_ = 100;
        btm_cb.devcb.local_features[0] = 0x20;  // role switch
        btm_cb.devcb.local_version.hci_version = 4;
        g_ev.clear();
        g_authorize_rc = 0;
        g_sp_rc = 1;
        g_io_cap_answer = 0xFF;
        g_link_key_req_rc = 1;
        // The recorders are globals and outlive a test, so they go back to their start values
        // here.
        g_sec_result = 0xEE;
        g_sec_calls = 0;
        memset(g_link_key, 0, sizeof g_link_key);
        BTM_SecRegister(&kApp);
        addr(1, peer_);
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early with on_busy still registered, so it is removed
        // here.
        BTM_RegBusyLevelNotif(NULL, NULL, 0);
        BtmStack::TearDown();
    }
    // a fresh device manager for the next case of a table
    void reinit() {
        // Commands of the previous row are thrown away, or they would be counted in the next one.
        // The recorders such as g_ev are not touched: rows that compare them clear them on their
        // own.
        sent();
        btm_init();
        // btm_init cleared what the layers above registered: they register again
        static const tBTM_L2C_HANDLERS l2c = {BTM_L2C_HANDLERS(BTM_UP_ENTRY)};
        btm_register_l2c_handlers(&l2c);
        hand_in_amp();
        // Marked ready by hand, since no startup sequence is played after btm_init.
        btm_cb.devcb.state = BTM_DEV_STATE_READY;
        btm_cb.devcb.local_version.hci_version = 4;
        btm_cb.devcb.local_features[0] = 0x20;
        btu_cb.cmd_ctrl[0].credits = 100;
        BTM_SecRegister(&kApp);
    }
    void legacy() { BTM_SetSecurityMode(BTM_SEC_MODE_SERVICE); }
    void ssp() {
        // Declares simple pairing in our controller's features, to go with the security mode.
        btm_cb.devcb.local_features[6] |= 0x08;
        btm_cb.security_mode = BTM_SEC_MODE_SP;
        // Display with yes/no keys, the capability a real numeric comparison needs on both sides.
        btm_cb.loc_io_caps = 1;
    }
    // Turns a stored address round into the order HCI uses, least significant byte first.
    static std::vector<UINT8> wire(const BD_ADDR a) { return {a[5], a[4], a[3], a[2], a[1], a[0]}; }
    // Puts the event code and a one-byte parameter length in front, so the parameters may take at
    // most 255 bytes.
    void ev(UINT8 code, std::vector<UINT8> params) {
        std::vector<UINT8> e = {code, (UINT8)params.size()};
        e.insert(e.end(), params.begin(), params.end());
        event(e);
    }
    // Builds parameters with an address in the middle: pre holds what comes before it, such as a
    // status, and post what follows.
    std::vector<UINT8> with_bda(std::vector<UINT8> pre, const BD_ADDR a, std::vector<UINT8> post = {}) {
        auto w = wire(a);
        pre.insert(pre.end(), w.begin(), w.end());
        pre.insert(pre.end(), post.begin(), post.end());
        return pre;
    }
    void conn_complete(UINT8 status, UINT16 handle, const BD_ADDR a, UINT8 enc = 0) {
        // After the address come the link type, 1 for an ACL link, and the encryption mode.
        auto p = with_bda({status, (UINT8)handle, (UINT8)(handle >> 8)}, a, {1, enc});
        ev(0x03, p);
    }
    void name_complete(const BD_ADDR a, const char* name, UINT8 status = 0) {
        // The name field always has 248 bytes, padded with zeros. With status and address that
        // makes 255, the most an event can carry.
        std::vector<UINT8> n(248, 0);
        memcpy(n.data(), name, strlen(name));
        ev(0x07, with_bda({status}, a, n));
    }
    void auth_complete(UINT8 status, UINT16 handle) {
        ev(0x06, {status, (UINT8)handle, (UINT8)(handle >> 8)});
    }
    void encrypt_change(UINT8 status, UINT16 handle, UINT8 on) {
        ev(0x08, {status, (UINT8)handle, (UINT8)(handle >> 8), on});
    }
    // Takes the key in the order the application sees it and turns it round for the wire. The key
    // type follows as the last byte.
    void link_key_notif(const BD_ADDR a, const UINT8* key, UINT8 type) {
        std::vector<UINT8> k(key, key + 16);
        std::reverse(k.begin(), k.end());
        k.push_back(type);
        ev(0x18, with_bda({}, a, k));
    }
    // a link to the peer whose name is already read
    void link_up(UINT16 handle = 0x40, const char* name = "Peer") {
        conn_complete(0, handle, peer_);
        name_complete(peer_, name);
        // Drains the commands that setting up the link caused, so the test starts with an empty
        // list.
        sent();
    }
    // Null as long as the peer has no record, or once it was deleted.
    tBTM_SEC_DEV_REC* rec() { return btm_find_dev(peer_); }
    // Returns the first command with this opcode, or one with op 0 if there is none, so comparing
    // op with 0 proves that it was not sent.
    static HciCmd find(const std::vector<HciCmd>& c, UINT16 op) {
        for (auto& h : c)
            if (h.op == op) return h;
        return {0, {}};
    }
    BD_ADDR peer_;
};

// For values in event parameters: 123456 becomes 40 E2 01 00.
std::vector<UINT8> le32(UINT32 v) {
    return {(UINT8)v, (UINT8)(v >> 8), (UINT8)(v >> 16), (UINT8)(v >> 24)};
}

// ---------------- device records ----------------

TEST_F(Sec, HundredRecordsWithLeastRecentlyUsedReplacement) {
    // Each row fills the table and then asks for one record more, to see which one gives way. An
    // expect_replaced of -1 stands for the special case with record 57.
    struct {
        const char* what;
        int keyed_from;  // records from this index on hold a link key (100: none)
        int touch;       // record refreshed before the overflow (-1: none)
        int expect_replaced;
    } cases[] = {
        {"no keys: the oldest goes", 100, -1, 0},
        {"touched oldest survives", 100, 0, 1},
        {"oldest without key goes before older keyed ones", 0, -1, -1},
        {"all keyed: oldest of all goes", 0, -1, 0},
    };
    for (auto& c : cases) {
        btm_init();
        BD_ADDR a;
        for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
            a[0] = 0x10;
            a[1] = 0;
            a[2] = 0;
            a[3] = 0;
            // The index goes into the last two address bytes, so the addresses differ and a lower
            // index means an older record.
            a[4] = (UINT8)(i >> 8);
            a[5] = (UINT8)i;
            tBTM_SEC_DEV_REC* r = btm_find_or_alloc_dev(a);
            ASSERT_EQ(&btm_cb.sec_dev_rec[i], r) << c.what;
            if (i >= c.keyed_from) r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
        }
        int replaced = c.expect_replaced;
        if (replaced < 0) {
            // keys on all but record 57, the only candidate however young
            for (int i = 0; i < 100; i++) btm_cb.sec_dev_rec[i].sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
            // Record 57 is not the oldest, so only its missing key can make it the one replaced.
            btm_cb.sec_dev_rec[57].sec_flags &= (UINT8)~BTM_SEC_LINK_KEY_KNOWN;
            replaced = 57;
        } else if (std::string(c.what) == "all keyed: oldest of all goes") {
            for (int i = 0; i < 100; i++) btm_cb.sec_dev_rec[i].sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
        }
        if (c.touch >= 0) {
            const UINT32 mask[3] = {0, 0, 0};
            // Adding a peer that is already known refreshes its age. Record 0 becomes the youngest
            // and record 1 the oldest.
            ASSERT_TRUE(
                BTM_SecAddDevice(btm_cb.sec_dev_rec[c.touch].bd_addr, NULL, NULL, NULL, mask, NULL, 0, 0));
        }
        BD_ADDR fresh = {0x20, 0, 0, 0, 0, 1};
        tBTM_SEC_DEV_REC* r = btm_find_or_alloc_dev(fresh);
        EXPECT_EQ(&btm_cb.sec_dev_rec[replaced], r) << c.what;
        // Only the in-use flag is left, so the new peer did not inherit a key from the record it
        // replaced.
        EXPECT_EQ(BTM_SEC_IN_USE, r->sec_flags) << c.what;
        EXPECT_EQ(0xFFFF, r->hci_handle) << c.what;
        EXPECT_NE(nullptr, btm_find_dev(fresh)) << c.what;
        // a full table refuses a new bonded peer from the store and changes nothing
        BD_ADDR other = {0x30, 0, 0, 0, 0, 2};
        const UINT32 mask[3] = {0, 0, 0};
        // btm_find_or_alloc_dev replaces a record when the table is full, but adding a peer from
        // the store does not.
        EXPECT_FALSE(BTM_SecAddDevice(other, NULL, NULL, NULL, mask, NULL, 0, 0)) << c.what;
        EXPECT_EQ(nullptr, btm_find_dev(other)) << c.what;
        // a deleted peer's slot is the next one taken, whatever the ages
        tBTM_SEC_DEV_REC* gone = &btm_cb.sec_dev_rec[42];
        BD_ADDR gone_addr;
        memcpy(gone_addr, gone->bd_addr, 6);
        sent();
        EXPECT_TRUE(BTM_SecDeleteDevice(gone_addr)) << c.what;
        // Deleting the peer also removes its key from the controller's own store.
        EXPECT_EQ(std::vector<UINT16>{HCI_DELETE_STORED_LINK_KEY}, ops()) << c.what;
        EXPECT_EQ(nullptr, btm_find_dev(gone_addr)) << c.what;
        EXPECT_TRUE(BTM_SecAddDevice(other, NULL, NULL, NULL, mask, NULL, 0, 0)) << c.what;
        EXPECT_EQ(gone, btm_find_dev(other)) << c.what;
        // The delete command is never completed in this test, so the callback waiting for it is
        // cleared by hand.
        btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
    }
}

// Follows a bond from the store through reading, updating and deleting it, including the rule that
// a live link protects the record.
TEST_F(Sec, AddReadAndDeleteBondedDevice) {
    const UINT8 key[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                           0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
    const UINT32 mask[3] = {1, 2, 3};
    const DEV_CLASS dc = {0x00, 0x04, 0x08};
    ASSERT_TRUE(BTM_SecAddDevice(peer_, dc, (const UINT8*)"Kit", NULL, mask, key, 4, 1));
    UINT8 flags = 0;
    ASSERT_TRUE(BTM_GetSecurityFlags(peer_, &flags));
    // Name and key were passed, so both flags are set. The peer is neither connected nor
    // authenticated, and no other flag may appear.
    EXPECT_EQ(BTM_SEC_IN_USE | BTM_SEC_NAME_KNOWN | BTM_SEC_LINK_KEY_KNOWN, flags);
    EXPECT_STREQ("Kit", (const char*)BTM_SecReadDevName(peer_));
    UINT8 out[16];
    EXPECT_EQ(BTM_SUCCESS, BTM_SecGetDeviceLinkKey(peer_, out));
    // The key comes back in the order it was given; only the wire order is reversed.
    EXPECT_EQ(0, memcmp(key, out, 16));
    EXPECT_EQ(3u, BTM_ReadTrustedMask(peer_)[2]);
    // without a name the stored one is emptied, the flag stays
    ASSERT_TRUE(BTM_SecAddDevice(peer_, NULL, NULL, NULL, mask, NULL, 0, 1));
    EXPECT_STREQ("", (const char*)BTM_SecReadDevName(peer_));
    ASSERT_TRUE(BTM_GetSecurityFlags(peer_, &flags));
    EXPECT_TRUE(flags & BTM_SEC_NAME_KNOWN);

    // a connected peer cannot be deleted
    conn_complete(0, 0x40, peer_);
    sent();
    EXPECT_FALSE(BTM_SecDeleteDevice(peer_));
    EXPECT_NE(nullptr, btm_find_dev(peer_));
    EXPECT_TRUE(ops().empty());
    // Disconnection complete: status, handle 0x0040 low byte first, reason. With the link gone the
    // same call succeeds.
    ev(0x05, {0, 0x40, 0x00, 0x13});
    EXPECT_TRUE(BTM_SecDeleteDevice(peer_));
    EXPECT_EQ(nullptr, btm_find_dev(peer_));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(HCI_DELETE_STORED_LINK_KEY, c[0].op);
    // An address without a record is reported as unknown, not as a peer without a key.
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SecGetDeviceLinkKey(peer_, out));
    EXPECT_FALSE(BTM_SecDeleteDevice(peer_));
}

TEST_F(Sec, AmpKeys) {
    // Ordinary link key that an AMP key has to be tied to. The two refusals below show that a
    // record alone is not enough.
    const UINT8 key[16] = {1};
    const UINT32 mask[3] = {0, 0, 0};
    UINT8 amp[32], out[32], type = 0;
    memset(amp, 0x77, sizeof amp);
    EXPECT_FALSE(BTM_SecAddAmpKey(peer_, amp, 0x80));  // no record
    BTM_SecAddDevice(peer_, NULL, NULL, NULL, mask, NULL, 0, 0);
    EXPECT_FALSE(BTM_SecAddAmpKey(peer_, amp, 0x80));  // no link key
    BTM_SecAddDevice(peer_, NULL, NULL, NULL, mask, key, 5, 0);
    // 0x82 is refused, although record and link key are there now.
    EXPECT_FALSE(BTM_SecAddAmpKey(peer_, amp, 0x82));
    EXPECT_TRUE(BTM_SecAddAmpKey(peer_, amp, 0x81));
    // The key added as 0x81 is read back under index 2. On success the function returns the
    // caller's buffer, otherwise null.
    EXPECT_EQ(out, btm_sec_get_amp_key(peer_, 2, &type, out));
    // The type reported is the one of the link key, 5, and not the 0x81 the AMP key was added
    // with.
    EXPECT_EQ(5, type);
    EXPECT_EQ(0, memcmp(amp, out, 32));
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(peer_, 1, &type, out));  // 32 zero bytes
    // Index 0 is the generic key. It is stored so that clearing the others can be seen to spare
    // it.
    btm_sec_save_amp_key(peer_, 0, amp, TRUE);
    btm_sec_clear_amp_keys(rec());
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(peer_, 2, &type, out));
    EXPECT_EQ(out, btm_sec_get_amp_key(peer_, 0, &type, out));  // the generic key stays
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(peer_, 3, &type, out));
}

// ---------------- service records and checks ----------------

TEST_F(Sec, ServiceRegistrationKeepsEachDirectionsBits) {
    // The stored flags are the asked ones with additions: 0x0080 marks the record as used,
    // encryption brings in authentication of the same direction, and mode 4 adds MITM. So 0x0020
    // becomes 0x0080 + 0x0020 + 0x0010 = 0x00B0.
    struct {
        const char* what;
        UINT8 mode;
        BOOLEAN orig;
        UINT16 asked;
        UINT16 stored;
    } cases[] = {
        {"outgoing encrypt implies authenticate", 2, TRUE, 0x0020, 0x00B0},
        {"mode 4 outgoing authenticate adds MITM", 4, TRUE, 0x0010, 0x2090},
        {"incoming bits of an outgoing call dropped", 2, TRUE, 0x0007, 0x0080},
        {"incoming encrypt implies authenticate", 2, FALSE, 0x0004, 0x0086},
        {"mode 4 incoming authenticate adds MITM", 4, FALSE, 0x0002, 0x1082},
    };
    for (auto& c : cases) {
        btm_init();
        // Set before registering, because the mode decides whether authentication also brings in
        // MITM.
        btm_cb.security_mode = c.mode;
        ASSERT_TRUE(BTM_SetSecurityLevel(c.orig, "Serial", 5, c.asked, 3, 3, 2)) << c.what;
        EXPECT_EQ(c.stored, btm_cb.sec_serv_rec[0].security_flags) << c.what;
    }
    btm_init();
    btm_cb.security_mode = 2;
    // The same service is registered once for each direction. The second call must add to the
    // first: 0x80 + 0x30 + 0x01 gives 0x00B1.
    BTM_SetSecurityLevel(TRUE, "Serial", 5, 0x0030, 3, 3, 2);
    BTM_SetSecurityLevel(FALSE, "Serial", 5, 0x0001, 3, 3, 7);
    EXPECT_EQ(0x00B1, btm_cb.sec_serv_rec[0].security_flags);  // one record, both directions
    // The channel is kept apart for each direction, so 2 and 7 stand side by side.
    EXPECT_EQ(2u, btm_cb.sec_serv_rec[0].orig_mx_chan_id);
    EXPECT_EQ(7u, btm_cb.sec_serv_rec[0].term_mx_chan_id);
    EXPECT_FALSE(btm_cb.sec_serv_rec[1].security_flags & BTM_SEC_IN_USE);
    BTM_SetSecurityLevel(FALSE, "SDP", 1, 0, 1, 0, 0);
    // Id 0 clears the services in general and returns how many went: "Serial" counts, SDP does
    // not.
    EXPECT_EQ(1, BTM_SecClrService(0));  // SDP stays
    // By its PSM even SDP can be removed, which also leaves the table empty for the count below.
    EXPECT_EQ(1, btm_sec_clr_service_by_psm(1));
    // The ids differ, so 24 calls take 24 records and the next service finds no room.
    for (int i = 0; i < 24; i++) ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "S", (UINT8)i, 0, 0x1001, 0, 0));
    EXPECT_FALSE(BTM_SetSecurityLevel(FALSE, "S", 99, 0, 0x1001, 0, 0));
}

// Responds to each command the way a peer that agrees would and returns what was asked,
// in order, until the check reports.
std::vector<std::string> drive(Sec* t, std::function<std::vector<HciCmd>()> take,
                               std::function<void(const HciCmd&)> answer) {
    // take fetches the commands sent since the last round and answer feeds the matching events,
    // which may set off the commands of the next round. The returned list holds only the name,
    // authentication and encryption steps.
    std::vector<std::string> steps;
    // Ends when the check has reported or no command comes. The limit of ten rounds keeps a check
    // that repeats itself from hanging the test.
    for (int guard = 0; guard < 10 && g_sec_calls == 0; guard++) {
        auto c = take();
        if (c.empty()) break;
        for (auto& h : c) {
            if (h.op == 0x0419) steps.push_back("name");
            if (h.op == 0x0411) steps.push_back("auth");
            if (h.op == 0x0413) steps.push_back("encrypt");
            answer(h);
        }
    }
    (void)t;
    return steps;
}

// A row gives the service level and what the link has already achieved; steps lists what must
// still happen. Procedures already done or not asked for must be missing from it.
TEST_F(Sec, ChecksRunNameAuthenticateEncryptAuthorizeInOrder) {
    struct {
        const char* what;
        BOOLEAN orig;
        UINT16 level;
        BOOLEAN name_known;
        UINT8 flags;  // already achieved on the link
        BOOLEAN trusted;
        std::vector<std::string> steps;  // HCI procedures, then "authorize"
        UINT8 result;
    } cases[] = {
        {"incoming, nothing asked", FALSE, 0x0000, TRUE, 0, FALSE, {}, 0},
        {"incoming, all asked, new peer",
         FALSE,
         0x0007,
         FALSE,
         0,
         FALSE,
         {"name", "auth", "encrypt", "authorize"},
         0},
        {"incoming, all asked, trusted", FALSE, 0x0007, TRUE, 0, TRUE, {"auth", "encrypt"}, 0},
        {"incoming, authenticated already",
         FALSE,
         0x0006,
         TRUE,
         BTM_SEC_AUTHENTICATED,
         FALSE,
         {"encrypt"},
         0},
        {"outgoing, encrypted already",
         TRUE,
         0x0030,
         TRUE,
         BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED,
         FALSE,
         {},
         0},
        {"outgoing, authorize only", TRUE, 0x0008, TRUE, 0, FALSE, {"authorize"}, 0},
        {"outgoing, authenticate", TRUE, 0x0010, FALSE, 0, FALSE, {"name", "auth"}, 0},
    };
    for (auto& c : cases) {
        reinit();
        legacy();
        // reinit leaves the recorders alone, so each row clears them before it begins.
        g_ev.clear();
        g_sec_calls = 0;
        conn_complete(0, 0x40, peer_);
        if (c.name_known) name_complete(peer_, "Peer");
        sent();
        // Known and without simple pairing, so the check does not wait for the peer's features.
        rec()->sm4 = BTM_SM4_KNOWN;
        rec()->sec_flags |= c.flags;
        // Trust is one bit for each service id: id 5 is bit 5 of the first word.
        if (c.trusted) rec()->trusted_mask[0] = 1u << 5;
        ASSERT_TRUE(BTM_SetSecurityLevel(c.orig, "Serial", 5, c.level, 0x0019, 0, 0));
        // The check is started before a missing name arrives, so the row without a name shows it
        // being held and then resumed.
        UINT8 rc = btm_sec_l2cap_access_req(peer_, 0x0019, 0x40, c.orig, on_sec, NULL);
        std::vector<std::string> first;
        if (!c.name_known) {
            // the new link's name request is already out; the check goes on from its answer
            first.push_back("name");
            name_complete(peer_, "Peer");
        }
        auto steps = drive(
            this, [&] { return sent(); },
            [&](const HciCmd& h) {
                // Stands in for an agreeing peer: each command gets its completion with status 0
                // and the check takes its next step.
                if (h.op == 0x0419) name_complete(peer_, "Peer");
                if (h.op == 0x0411) auth_complete(0, 0x40);
                if (h.op == 0x0413) encrypt_change(0, 0x40, 1);
            });
        // The name was answered before drive began, so its step is put in front.
        steps.insert(steps.begin(), first.begin(), first.end());
        // Authorization is a callback and not an HCI command, so it is taken from g_ev and placed
        // after the procedures.
        for (auto& e : g_ev)
            if (e.rfind("authorize", 0) == 0) steps.push_back("authorize");
        EXPECT_EQ(c.steps, steps) << c.what;
        // Exactly one report, however many procedures were needed.
        EXPECT_EQ(1, g_sec_calls) << c.what;
        EXPECT_EQ(c.result, g_sec_result) << c.what;
        // an authorization answered at once needs no wait
        BOOLEAN waits = !c.steps.empty() && c.steps[0] != "authorize";
        EXPECT_EQ(waits ? BTM_CMD_STARTED : BTM_SUCCESS, rc) << c.what;
        // The callback must be let go after the report, or the next check would find the record
        // busy.
        EXPECT_EQ(nullptr, rec()->p_callback) << c.what;
    }
}

// Cases in which no HCI command may go out. Several give the caller and the callback different
// codes, so both are compared.
TEST_F(Sec, CheckResultsWithoutProcedures) {
    legacy();
    link_up();
    rec()->sm4 = BTM_SM4_KNOWN;
    // no service on the PSM
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, btm_sec_l2cap_access_req(peer_, 0x0021, 0x40, FALSE, on_sec, NULL));
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, g_sec_result);
    // SDP: success without security, no command
    BTM_SetSecurityLevel(FALSE, "SDP", 1, 0x0007, 1, 0, 0);
    // The caller learns success while the callback learns that no security was applied, although
    // SDP was registered with level 0x0007.
    EXPECT_EQ(BTM_SUCCESS, btm_sec_l2cap_access_req(peer_, 1, 0x40, FALSE, on_sec, NULL));
    EXPECT_EQ(BTM_SUCCESS_NO_SECURITY, g_sec_result);
    EXPECT_TRUE(ops().empty());
    // outgoing dynamic PSM to a legacy peer: left to the upper layer
    BTM_SetSecurityLevel(TRUE, "Dyn", 7, 0x0030, 0x1001, 0, 0);
    // Simple pairing would be needed to secure this channel below the service, and the record says
    // that the peer lacks it.
    EXPECT_EQ(BTM_SUCCESS, btm_sec_l2cap_access_req(peer_, 0x1001, 0x40, TRUE, on_sec, NULL));
    EXPECT_TRUE(ops().empty());
    // a PSM with several records: the multiplexer checks
    BTM_SetSecurityLevel(FALSE, "A", 8, 0x0006, 3, 3, 1);
    BTM_SetSecurityLevel(FALSE, "B", 9, 0x0006, 3, 3, 2);
    // Channel 3 belongs to A and B, so L2CAP cannot tell which service is meant and lets the
    // connection through without a check.
    EXPECT_EQ(BTM_SUCCESS, btm_sec_l2cap_access_req(peer_, 3, 0x40, FALSE, on_sec, NULL));
    EXPECT_TRUE(ops().empty());
    // With the link secured beforehand, the multiplexer checks below depend on authorization
    // alone.
    rec()->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
    // authorization refused at once by the application, and no authorize callback
    EXPECT_EQ(BTM_SUCCESS, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 1, on_sec, NULL));
    g_authorize_rc = BTM_NOT_AUTHORIZED;
    BTM_SetSecurityLevel(FALSE, "C", 10, 0x0001, 3, 3, 3);
    // Service C asks for nothing but authorization, so the application's refusal becomes the
    // result at once.
    EXPECT_EQ(BTM_NOT_AUTHORIZED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 3, on_sec, NULL));
    EXPECT_EQ(BTM_NOT_AUTHORIZED, g_sec_result);
    // the refusal left nothing running: the next check is asked again
    EXPECT_EQ(BTM_NOT_AUTHORIZED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 3, on_sec, NULL));
    // With no callback there is nobody to authorize, which gives another code than a user's
    // refusal.
    tBTM_APPL_INFO none = kApp;
    none.p_authorize_callback = NULL;
    BTM_SecRegister(&none);
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 3, on_sec, NULL));
    // all 96 trusted bits, or a service id above 64, skip authorization
    rec()->trusted_mask[0] = rec()->trusted_mask[1] = rec()->trusted_mask[2] = 0xFFFFFFFF;
    EXPECT_EQ(BTM_SUCCESS, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 3, on_sec, NULL));
    // Trust is removed again, so that the next case passes only because of its service id, 70.
    memset(rec()->trusted_mask, 0, sizeof rec()->trusted_mask);
    BTM_SetSecurityLevel(FALSE, "D", 70, 0x0001, 3, 3, 4);
    EXPECT_EQ(BTM_SUCCESS, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 4, on_sec, NULL));
    // unknown multiplexer channel
    EXPECT_EQ(BTM_NO_RESOURCES, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 30, on_sec, NULL));
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, g_sec_result);
}

// One device runs one check at a time. A second one is queued even if it needs nothing, and it
// reports when the first is done.
TEST_F(Sec, SecondMultiplexerCheckWaitsForTheFirst) {
    legacy();
    link_up();
    rec()->sm4 = BTM_SM4_KNOWN;
    // A needs authentication and B nothing, so the wait of B can only come from A.
    BTM_SetSecurityLevel(FALSE, "A", 8, 0x0002, 3, 3, 1);
    BTM_SetSecurityLevel(FALSE, "B", 9, 0x0000, 3, 3, 2);
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 1, on_sec, NULL));
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 2, on_sec, NULL));
    // A single authentication request is out for the two checks.
    EXPECT_EQ(std::vector<UINT16>{0x0411}, ops());
    EXPECT_EQ(0, g_sec_calls);
    auth_complete(0, 0x40);
    // One completion finishes A and then releases B, in the order they were asked.
    EXPECT_EQ((std::vector<std::string>{"result 0", "result 0"}), g_ev);
    // a waiting check whose link went away is dropped
    g_ev.clear();
    // The link is authenticated but not encrypted by now, so C has something to wait for and B
    // queues behind it.
    BTM_SetSecurityLevel(FALSE, "C", 10, 0x0004, 3, 3, 3);
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 3, on_sec, NULL));
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 2, on_sec, NULL));
    ev(0x05, {0, 0x40, 0x00, 0x08});
    EXPECT_TRUE(g_ev.empty());  // the running check's callback is dropped
    // Runs the queue by hand. The entry for the lost link must vanish without a report.
    btm_sec_check_pending_reqs();
    EXPECT_TRUE(g_ev.empty());
    EXPECT_EQ(0, btm_cb.sec_pending_q.count);
}

// An incoming check on a simple-pairing peer does not act itself; it gives the peer time to
// encrypt first.
TEST_F(Sec, PeerDrivenCheckWaitsForTheirEncryption) {
    ssp();
    link_up();
    rec()->sm4 = BTM_SM4_TRUE;
    BTM_SetSecurityLevel(FALSE, "A", 8, 0x0000, 0x0019, 0, 0);
    // The caller gets success while the callback gets BTM_DELAY_CHECK, and the record stays in its
    // own waiting state.
    EXPECT_EQ(BTM_SUCCESS, btm_sec_l2cap_access_req(peer_, 0x0019, 0x40, FALSE, on_sec, NULL));
    EXPECT_EQ(BTM_DELAY_CHECK, g_sec_result);
    EXPECT_EQ(BTM_SEC_STATE_DELAY_FOR_ENC, rec()->sec_state);
    encrypt_change(0, 0x40, 1);
    EXPECT_EQ(BTM_SEC_STATE_IDLE, rec()->sec_state);
    // The peer's encryption ends the delay and also lets go of the stored callback.
    EXPECT_EQ(nullptr, rec()->p_callback);
    // a peer whose simple-pairing support is unknown holds the check until its features come
    BD_ADDR b;
    // A second device, whose sm4 is left as the connection set it, so its support for simple
    // pairing is still open.
    addr(2, b);
    conn_complete(0, 0x41, b);
    sent();
    g_sec_calls = 0;
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_l2cap_access_req(b, 0x0019, 0x41, FALSE, on_sec, NULL));
    // This mark is what btm_sec_rmt_host_support_feat_evt looks for when it releases a held check.
    EXPECT_TRUE(btm_find_dev(b)->sm4 & BTM_SM4_REQ_PEND);
    EXPECT_EQ(0, g_sec_calls);
}

TEST_F(Sec, IncomingConnectionRequests) {
    struct {
        const char* what;
        BOOLEAN only_paired;
        BOOLEAN bonding_with_it;
        UINT16 want;
    } cases[] = {
        {"accepted", FALSE, FALSE, 0x0409},
        {"only paired peers", TRUE, FALSE, 0x040A},
        {"peer being bonded with", FALSE, TRUE, 0x040A},
    };
    for (auto& c : cases) {
        reinit();
        // The first argument allows pairing and the second limits connections to peers already
        // paired. The peer has no bond, so the limit alone refuses it.
        BTM_SetPairableMode(TRUE, c.only_paired);
        if (c.bonding_with_it) {
            // A bonding of ours is faked by writing its fields, without the commands a real one
            // would send.
            memcpy(btm_cb.pairing_bda, peer_, 6);
            btm_cb.pairing_state = BTM_PAIR_STATE_WAIT_PIN_REQ;
            btm_cb.pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
        }
        // Connection request: address, class of device least significant byte first, link type.
        // That is why 0x5A is found in dev_class[0] below.
        ev(0x04, with_bda({}, peer_, {0x0C, 0x02, 0x5A, 1}));
        auto c2 = sent();
        ASSERT_EQ(1u, c2.size()) << c.what;
        EXPECT_EQ(c.want, c2[0].op) << c.what;
        if (c.want == 0x040A) {
            // The reason follows the six address bytes.
            EXPECT_EQ(0x0F, c2[0].params[6]) << c.what;
        }
        if (c.bonding_with_it) {
            EXPECT_TRUE(btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT);
        }
        if (c.want == 0x0409) {
            // The accepted link is still on its way; the mark shows a later bonding that the
            // peer's link is coming.
            EXPECT_TRUE(rec()->sm4 & BTM_SM4_CONN_PEND);
            conn_complete(0, 0x40, peer_);
            UINT8 role = 0;
            BTM_GetRole(peer_, &role);
            // We accepted the peer's page without asking for a switch, so the peer is master.
            EXPECT_EQ(1, role) << c.what;  // accepted: slave
            EXPECT_EQ(0x5A, rec()->dev_class[0]);
        }
        btm_cb.pairing_state = 0;
        btm_cb.pairing_flags = 0;
    }
}

// ---------------- legacy PIN pairing and bonding ----------------

TEST_F(Sec, LegacyBondingWithPin) {
    // Both rows take the same path up to the PIN reply; only the controller's verdict differs.
    // With equal PINs a link key comes before the completion, with different ones the link must be
    // dropped.
    struct {
        const char* what;
        UINT8 auth_status;
        std::vector<std::string> app;
        UINT16 last;
    } cases[] = {
        {"equal PINs", 0, {"pin Peer", "link key 0", "auth complete 0"}, 0},
        {"different PINs", 0x05, {"pin Peer", "auth complete 5"}, 0x0406},
    };
    for (auto& c : cases) {
        reinit();
        legacy();
        g_ev.clear();
        link_up();
        ASSERT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 0, NULL, NULL)) << c.what;
        auto c1 = sent();
        // An old key in the controller would let it authenticate without pairing, so it is deleted
        // before authentication is asked for.
        EXPECT_EQ(HCI_DELETE_STORED_LINK_KEY, c1.at(0).op);
        EXPECT_EQ(0x0411, c1.at(1).op);
        EXPECT_EQ(BTM_PAIR_STATE_WAIT_PIN_REQ, btm_cb.pairing_state);
        // 35 seconds are left for the pairing before its timer ends it.
        EXPECT_EQ(35u, btu_remaining_time(&btm_cb.pairing_tle)) << c.what;
        ev(0x17, wire(peer_));  // the controller asks for a key: none for the device being bonded
        // A key request during bonding must be answered with no, or the pairing would not take
        // place.
        EXPECT_EQ(std::vector<UINT16>{0x040C}, ops());
        ev(0x16, wire(peer_));
        EXPECT_EQ(BTM_PAIR_STATE_WAIT_LOCAL_PIN, btm_cb.pairing_state);
        BTM_PINCodeReply(peer_, BTM_SUCCESS, 4, (const UINT8*)"1234", NULL);
        // Exactly one command: the address, then the PIN length at 6, then the PIN itself from 7
        // on, in the order typed.
        auto c2 = sent();
        ASSERT_EQ(1u, c2.size());
        EXPECT_EQ(0x040D, c2[0].op);
        EXPECT_EQ(4, c2[0].params[6]);
        EXPECT_EQ(0, memcmp(&c2[0].params[7], "1234", 4));
        EXPECT_EQ(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, btm_cb.pairing_state);
        if (c.auth_status == 0) {
            const UINT8 key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
            link_key_notif(peer_, key, 0);
            // The notification carried the key reversed, so equality shows that it was turned back
            // for the application.
            EXPECT_EQ(0, memcmp(key, g_link_key, 16));
        }
        auth_complete(c.auth_status, 0x40);
        EXPECT_EQ(c.app, g_ev) << c.what;
        EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
        auto c3 = sent();
        if (c.last) {
            // Only the failing row has a closing command: a disconnection with its reason after
            // the two handle bytes. In the good row the remaining commands are not compared.
            ASSERT_EQ(1u, c3.size());
            EXPECT_EQ(c.last, c3[0].op);
            EXPECT_EQ(0x13, c3[0].params[2]);
        }
    }
}

// A PIN request with no bonding of ours, followed by the ways in which a request or a reply is
// turned down.
TEST_F(Sec, PeerStartedPinPairingAndRefusals) {
    legacy();
    link_up();
    ev(0x16, wire(peer_));
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_LOCAL_PIN, btm_cb.pairing_state);
    // Unlike in a bonding of ours, the flags say that the peer started and that a PIN was asked
    // for.
    EXPECT_EQ(BTM_PAIR_FLAGS_PEER_STARTED_DD | BTM_PAIR_FLAGS_PIN_REQD, btm_cb.pairing_flags);
    // a second device asking meanwhile is refused and does not disturb the first
    BD_ADDR b;
    addr(2, b);
    // The table has one pairing at a time, so the second device gets a negative reply at once.
    ev(0x16, wire(b));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x040E, c[0].op);
    // The refusal carries the second device's address and not that of the pairing in progress.
    EXPECT_EQ(wire(b), std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 6));
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_LOCAL_PIN, btm_cb.pairing_state);
    // replies out of state or for another address are ignored
    BTM_PINCodeReply(b, BTM_SUCCESS, 4, (const UINT8*)"0000", NULL);
    // No command for b, although the state would allow a reply: the address has to match too.
    EXPECT_TRUE(ops().empty());
    // the user refuses
    BTM_PINCodeReply(peer_, BTM_NOT_AUTHORIZED, 0, NULL, NULL);
    EXPECT_EQ(std::vector<UINT16>{0x040E}, ops());
    EXPECT_EQ(14, btm_get_acl_disc_reason_code());
    // A refusal does not end the pairing by itself. The controller still reports the failure, and
    // only then does the state return to idle.
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, btm_cb.pairing_state);
    // The answer was given, so a second one for the same request is dropped.
    BTM_PINCodeReply(peer_, BTM_SUCCESS, 4, (const UINT8*)"0000", NULL);
    EXPECT_TRUE(ops().empty());
    // the controller gives up: the peer-started pairing ends without a check running
    auth_complete(0x05, 0x40);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    // Only the first entry is compared; what follows the PIN request is left open.
    EXPECT_EQ(std::vector<std::string>{"pin Peer"}, std::vector<std::string>(g_ev.begin(), g_ev.begin() + 1));

    // pairing disabled: refused without asking anyone
    g_ev.clear();
    BTM_SetPairableMode(FALSE, FALSE);
    ev(0x16, wire(peer_));
    EXPECT_EQ(std::vector<UINT16>{0x040E}, ops());
    EXPECT_TRUE(g_ev.empty());
    BTM_SetPairableMode(TRUE, FALSE);
    // Back to idle, so that the next refusal can only come from the device class.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    // a keyboard asking while nothing of ours runs for it is refused
    rec()->dev_class[1] = 0x05;
    // Together with the byte above this makes the class of a keyboard.
    rec()->dev_class[2] = 0x40;
    ev(0x16, wire(peer_));
    EXPECT_EQ(std::vector<UINT16>{0x040E}, ops());
    EXPECT_TRUE(g_ev.empty());
}

// Three sources of a PIN that need no question to the user, or do: the one passed to the bond, one
// too long to keep, and the fixed one.
TEST_F(Sec, PinGivenWithTheBondAndFixedPin) {
    legacy();
    link_up();
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 4, (const UINT8*)"4321", NULL));
    EXPECT_EQ(BTM_WRONG_MODE, BTM_SecBond(peer_, 4, (const UINT8*)"4321", NULL));  // already busy
    sent();
    ev(0x16, wire(peer_));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x040D, c[0].op);
    EXPECT_EQ(0, memcmp(&c[0].params[7], "4321", 4));
    EXPECT_TRUE(g_ev.empty());  // the application was not asked
    // the controller asks again: the same PIN
    ev(0x16, wire(peer_));
    c = sent();
    // The PIN has to survive its first use, because the controller may ask twice within one
    // pairing.
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0, memcmp(&c[0].params[7], "4321", 4));
    auth_complete(0, 0x40);
    // a 17-byte PIN is not kept
    ev(0x05, {0, 0x40, 0x00, 0x13});
    link_up(0x41);
    // Without this the bond could be taken as already achieved.
    rec()->sec_flags &= (UINT8)~BTM_SEC_AUTHENTICATED;
    // A PIN has at most 16 bytes. With 17 the bond still starts, but the application is asked as
    // if none had been given.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 17, (const UINT8*)"12345678901234567", NULL));
    sent();
    g_ev.clear();
    ev(0x16, wire(peer_));
    EXPECT_EQ(std::vector<std::string>{"pin Peer"}, g_ev);
    EXPECT_TRUE(ops().empty());
    // The open pairing is ended through the timeout, which is also called without a timer entry
    // here, before the fixed PIN is tried.
    btm_sec_pairing_timeout(NULL);
    auth_complete(0x05, 0x41);
    sent();

    // fixed PIN
    g_ev.clear();
    BTM_SetPinType(1, (const UINT8*)"0000", 4);
    sent();
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    BD_ADDR b;
    addr(2, b);
    // The device has no record yet, and the fixed PIN must work all the same.
    ev(0x16, wire(b));
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x040D, c[0].op);
    EXPECT_EQ(0, memcmp(&c[0].params[7], "0000", 4));
    // The state for a PIN from the user is skipped.
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, btm_cb.pairing_state);
}

TEST_F(Sec, PairingTimeoutByState) {
    // Each row forces a state and its flags, lets the timer run out and gives the command, the
    // next state and the callbacks expected. A reply of 0 means that no command may go out.
    struct {
        const char* what;
        UINT8 state;
        UINT8 flags;
        UINT16 reply;
        UINT8 after;
        std::vector<std::string> app;
    } cases[] = {
        {"PIN not given",
         BTM_PAIR_STATE_WAIT_LOCAL_PIN,
         0x02,
         0x040E,
         BTM_PAIR_STATE_IDLE,
         {"auth complete 8"}},
        {"number not confirmed",
         BTM_PAIR_STATE_WAIT_NUM_CONFIRM,
         0x02,
         0x042D,
         BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
         {}},
        {"passkey not entered",
         BTM_PAIR_STATE_KEY_ENTRY,
         0x02,
         0x042F,
         BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
         {}},
        {"OOB not given", BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP, 0x02, 0x0433, BTM_PAIR_STATE_IDLE, {}},
        {"IO caps not given", BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS, 0x02, 0x042B, BTM_PAIR_STATE_IDLE, {}},
        {"bond page not answered",
         BTM_PAIR_STATE_WAIT_PIN_REQ,
         0x05,
         0,
         BTM_PAIR_STATE_IDLE,
         {"bond cancel 0"}},
        {"controller never finished", BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, 0x02, 0, BTM_PAIR_STATE_IDLE, {}},
        {"our bonding's link is the peer's, and it never came",
         BTM_PAIR_STATE_WAIT_PIN_REQ,
         0x01,
         0,
         BTM_PAIR_STATE_IDLE,
         {"auth complete 8"}},
        {"our bonding on the peer's link, and nothing came",
         BTM_PAIR_STATE_WAIT_PIN_REQ,
         0x01,
         0,
         BTM_PAIR_STATE_IDLE,
         {"auth complete 8"}},
    };
    for (auto& c : cases) {
        reinit();
        // The row is picked by its text: with "never came" the peer gets a record but no link.
        // Changing that wording changes the setup.
        if (std::string(c.what).find("never came") != std::string::npos)
            btm_find_or_alloc_dev(peer_);
        else
            link_up();
        g_ev.clear();
        memcpy(btm_cb.pairing_bda, peer_, 6);
        btm_sec_change_pairing_state(c.state);
        // Written after the state change, so the timeout sees exactly the flags of the row.
        btm_cb.pairing_flags = c.flags;
        sent();
        // Called directly instead of letting 35 seconds pass.
        btm_sec_pairing_timeout(&btm_cb.pairing_tle);
        auto s = sent();
        if (c.reply) {
            ASSERT_EQ(1u, s.size()) << c.what;
            EXPECT_EQ(c.reply, s[0].op) << c.what;
            // Whatever the kind of negative reply, it starts with the address of the device that
            // was pairing.
            EXPECT_EQ(wire(peer_), std::vector<UINT8>(s[0].params.begin(), s[0].params.begin() + 6))
                << c.what;
        } else {
            EXPECT_TRUE(s.empty()) << c.what;
        }
        // An unconfirmed number or missing passkey is refused like a user's no, so the state waits
        // for the controller's completion. The other rows end at idle straight away.
        EXPECT_EQ(c.after, btm_cb.pairing_state) << c.what;
        EXPECT_EQ(c.app, g_ev) << c.what;
    }
}

// We bond with a peer that is connecting to us; its link comes up but it never starts
// pairing. The bonding must end when the timer runs out, and the peer's link stays.
TEST_F(Sec, BondingOnTheIncomingLinkEndsWhenThePeerNeverPairs) {
    // Simple pairing on our side. The order matters here: request, bonding, link, then nothing
    // more from the peer.
    ssp();
    ev(0x04, with_bda({}, peer_, {0x0C, 0x02, 0x5A, 1}));
    // Without this mark the bonding below would not meet a link that is already coming in.
    ASSERT_TRUE(rec() && (rec()->sm4 & BTM_SM4_CONN_PEND));
    sent();
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 0, NULL, NULL));
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_PIN_REQ, btm_cb.pairing_state);
    conn_complete(0, 0x40, peer_);
    name_complete(peer_, "Peer");
    // The link and the name arrived, yet the bonding still waits for the peer to begin.
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_PIN_REQ, btm_cb.pairing_state);
    sent();
    g_ev.clear();
    btm_sec_pairing_timeout(&btm_cb.pairing_tle);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    // The application hears of the failure once, as a completion with status 8.
    EXPECT_EQ(std::vector<std::string>{"auth complete 8"}, g_ev);
    EXPECT_EQ(0, find(sent(), 0x0406).op);
    // No disconnection was sent and the link is still listed: it was the peer's, and the failed
    // bonding has no claim on it.
    EXPECT_NE(nullptr, btm_bda_to_acl(peer_));
    // a later bonding is not refused as busy
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 0, NULL, NULL));
}

// The controller's key request is answered from the record while the bond exists, and with no
// after it is deleted, unless the application has a key.
TEST_F(Sec, BondedPeerIsNotAskedAgainAndDeletingTheBondPairsAgain) {
    const UINT8 key[16] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                           0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
    const UINT32 mask[3] = {0, 0, 0};
    BTM_SecAddDevice(peer_, NULL, (const UINT8*)"Peer", NULL, mask, key, 5, 1);
    conn_complete(0, 0x40, peer_);
    sent();
    // Link key request, which the controller sends when the peer authenticates.
    ev(0x17, wire(peer_));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x040B, c[0].op);
    std::vector<UINT8> want(key, key + 16);
    std::reverse(want.begin(), want.end());
    // The reply is the address followed by the key, least significant byte first, hence the
    // reversed copy.
    EXPECT_EQ(want, std::vector<UINT8>(c[0].params.begin() + 6, c[0].params.end()));
    EXPECT_TRUE(g_ev.empty());
    ev(0x05, {0, 0x40, 0x00, 0x13});
    // Possible only because the link was closed just before.
    ASSERT_TRUE(BTM_SecDeleteDevice(peer_));
    sent();
    conn_complete(0, 0x41, peer_);
    sent();
    ev(0x17, wire(peer_));
    // The new connection made a fresh record without a key, so the old bond must not show through.
    EXPECT_EQ(std::vector<UINT16>{0x040C}, ops());
    // the application's store may still give one
    g_link_key_req_rc = 0;
    ev(0x17, wire(peer_));
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x040B, c[0].op);
}

// ---------------- simple pairing ----------------

TEST_F(Sec, NumericComparison) {
    // A row pairs the capabilities and requirements of both sides with the outcome. The user must
    // compare only with 1 on both sides and MITM asked by one; 0x03 has that bit and 0x04 lacks
    // it.
    struct {
        const char* what;
        UINT8 rmt_io, rmt_auth, loc_io;
        UINT8 loc_auth;  // what we answer: MITM and dedicated bonding when the peer bonds
        BOOLEAN just_works;
    } cases[] = {
        {"both display yes/no, peer bonds", 1, 0x03, 1, 3, FALSE},
        {"both display yes/no, no MITM", 1, 0x04, 1, 0, TRUE},
        {"peer without input", 3, 0x03, 1, 3, TRUE},
    };
    for (auto& c : cases) {
        reinit();
        ssp();
        g_ev.clear();
        g_io_cap_answer = c.loc_io;
        // Success from the IO request callback, so the capabilities are sent at once.
        g_sp_rc = 0;
        link_up();
        // Response before request is how the stack recognises a pairing started by the peer. The
        // three bytes are capability, out-of-band flag and authentication requirement.
        ev(0x32, with_bda({}, peer_, {c.rmt_io, 0, c.rmt_auth}));
        EXPECT_EQ(BTM_PAIR_STATE_INCOMING_SSP, btm_cb.pairing_state) << c.what;
        ev(0x31, wire(peer_));
        auto r = find(sent(), 0x042B);
        // Six bytes of address and the three values of our answer.
        ASSERT_EQ(9u, r.params.size()) << c.what;
        EXPECT_EQ(c.loc_io, r.params[6]) << c.what;
        // The application left auth_req alone. The 3 comes from the peer asking for dedicated
        // bonding, bit 0x02, and the 0 from a peer that did not.
        EXPECT_EQ(c.loc_auth, r.params[8]) << c.what;
        g_sp_rc = 1;  // the user answers later
        auto p = with_bda({}, peer_, le32(123456));
        ev(0x33, p);
        EXPECT_EQ(BTM_PAIR_STATE_WAIT_NUM_CONFIRM, btm_cb.pairing_state);
        // The number must come through unchanged from its four little-endian bytes.
        EXPECT_EQ(123456u, g_num_val) << c.what;
        EXPECT_EQ(c.just_works, g_just_works) << c.what;
        BTM_ConfirmReqReply(BTM_SUCCESS, peer_);
        auto s = sent();
        // One command only: the positive confirmation, without anything that would disturb the
        // pairing.
        ASSERT_EQ(1u, s.size());
        EXPECT_EQ(0x042C, s[0].op);
        ev(0x36, with_bda({0}, peer_));
        const UINT8 key[16] = {0x42};
        // A just-works pairing yields an unauthenticated key, type 4, and a confirmed one an
        // authenticated key, type 5.
        link_key_notif(peer_, key, c.just_works ? 4 : 5);
        EXPECT_EQ(c.just_works ? 4 : 5, g_link_key_type) << c.what;
        // In a pairing the peer started, the key notification is the last event and brings the
        // state back to idle.
        EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state) << c.what;
        EXPECT_TRUE(rec()->sec_flags & BTM_SEC_AUTHENTICATED);
        // The order is part of the check: peer's capabilities, our request, the comparison, the
        // completion, then the authentication result ahead of the key.
        EXPECT_EQ((std::vector<std::string>{"sp 1", "sp 0", "sp 2", "sp 8 0", "auth complete 0",
                                            "link key " + std::to_string(g_link_key_type)}),
                  g_ev)
            << c.what;
    }
}

TEST_F(Sec, NumericComparisonWithoutCallbackAcceptsOnlyJustWorks) {
    // The same callbacks without the one for simple pairing, so btm_proc_sp_req_evt has to decide
    // alone.
    tBTM_APPL_INFO none = kApp;
    none.p_sp_callback = NULL;
    ssp();
    BTM_SecRegister(&none);
    link_up();
    // Peer with display and yes/no keys, MITM and dedicated bonding: the user would have to
    // compare the numbers, which nobody can do here.
    ev(0x32, with_bda({}, peer_, {1, 0, 0x03}));
    ev(0x31, wire(peer_));
    sent();
    ev(0x33, with_bda({}, peer_, le32(1)));
    EXPECT_EQ(std::vector<UINT16>{0x042D}, ops());  // MITM on both display yes/no: refused
    // The refusal leaves its reason for a disconnection that follows.
    EXPECT_EQ(14, btm_get_acl_disc_reason_code());
}

TEST_F(Sec, PasskeyEntry) {
    // 999999 is the largest passkey. The second row is one above it and must become a negative
    // reply instead of being sent.
    struct {
        const char* what;
        UINT32 passkey;
        UINT16 reply;
    } cases[] = {{"a passkey", 654321, 0x042E}, {"too large", 1000000, 0x042F}};
    for (auto& c : cases) {
        reinit();
        ssp();
        link_up();
        ev(0x31, wire(peer_));  // we start: idle -> is_orig
        sent();
        ev(0x34, wire(peer_));
        EXPECT_EQ(BTM_PAIR_STATE_KEY_ENTRY, btm_cb.pairing_state);
        // Key presses may be reported only while the passkey is being entered. The same call after
        // the reply is refused below.
        EXPECT_EQ(BTM_SUCCESS, BTM_SendKeypressNotif(peer_, 1));
        sent();
        BTM_PasskeyReqReply(BTM_SUCCESS, peer_, c.passkey);
        auto s = sent();
        // One reply in either case, so the controller is never left waiting.
        ASSERT_EQ(1u, s.size()) << c.what;
        EXPECT_EQ(c.reply, s[0].op) << c.what;
        if (c.reply == 0x042E) {
            // After the address come the four bytes of the passkey, least significant first.
            EXPECT_EQ(le32(c.passkey), std::vector<UINT8>(s[0].params.begin() + 6, s[0].params.end()));
        }
        EXPECT_EQ(BTM_WRONG_MODE, BTM_SendKeypressNotif(peer_, 1));
    }
}

// We show the passkey and the peer types it, so there is nothing for us to answer; the next event
// is the result.
TEST_F(Sec, PasskeyNotificationAndFailedPairingDropsTheLink) {
    ssp();
    link_up();
    ev(0x31, wire(peer_));
    sent();
    ev(0x3B, with_bda({}, peer_, le32(111111)));
    // Displaying needs no reply, so the state already waits for the end.
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE, btm_cb.pairing_state);
    ev(0x36, with_bda({0x05}, peer_));  // the peer typed another passkey
    auto s = sent();
    // The failure comes while the record is not authenticating, so btm_simple_pair_complete drops
    // the link itself.
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(0x0406, s[0].op);
    EXPECT_EQ(0x05, s[0].params[2]);
    // The application gets the stack's general error, 10, and not the controller's status 5.
    EXPECT_EQ(std::string("sp 8 10"), g_ev.back());
    // The pairing is over only when the link is gone, and the reason of the disconnection becomes
    // its result.
    ev(0x05, {0, 0x40, 0x00, 0x05});
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    EXPECT_EQ(std::string("auth complete 5"), g_ev.back());
}

// The peer's hash and randomizer are handed over by the application and must reach the controller
// in wire order.
TEST_F(Sec, OutOfBandData) {
    ssp();
    link_up();
    ev(0x31, wire(peer_));
    sent();
    ev(0x35, wire(peer_));
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP, btm_cb.pairing_state);
    UINT8 cc[16], rr[16];
    for (int i = 0; i < 16; i++) {
        // Rising values show both the order of the bytes and which half is which.
        cc[i] = (UINT8)(0x10 + i);
        rr[i] = (UINT8)(0x30 + i);
    }
    BTM_RemoteOobDataReply(0, peer_, cc, rr);
    auto s = sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(0x0430, s[0].op);
    // 6 bytes of address, 16 of hash and 16 of randomizer.
    ASSERT_EQ(38u, s[0].params.size());
    // cc[15] is 0x10 + 15 = 0x1F and goes out first.
    EXPECT_EQ(0x1F, s[0].params[6]);   // C, least significant byte first on the wire
    EXPECT_EQ(0x3F, s[0].params[22]);  // then R
    // without a record the request is refused
    BD_ADDR b;
    // This device is unknown, so the request is answered with no and no callback is needed.
    addr(9, b);
    ev(0x35, wire(b));
    EXPECT_EQ(std::vector<UINT16>{0x0433}, ops());
}

TEST_F(Sec, IoCapabilityRequestRefusals) {
    // The first row meets a state in which simple pairing has no place. In the third the state
    // alone would be accepted, so the reason shows that disabled pairing is tested in addition.
    struct {
        const char* what;
        UINT8 state;
        BOOLEAN disabled;
        UINT8 reason;
    } cases[] = {
        {"legacy PIN awaited", BTM_PAIR_STATE_WAIT_LOCAL_PIN, FALSE, 0x38},
        {"pairing disabled", BTM_PAIR_STATE_IDLE, TRUE, 0x18},
        {"disabled during our bonding", BTM_PAIR_STATE_WAIT_PIN_REQ, TRUE, 0x18},
    };
    for (auto& c : cases) {
        reinit();
        ssp();
        link_up();
        BTM_SetPairableMode(!c.disabled, FALSE);
        memcpy(btm_cb.pairing_bda, peer_, 6);
        // The state is written directly, so only the request under test can send commands.
        btm_cb.pairing_state = c.state;
        ev(0x31, wire(peer_));
        auto s = sent();
        ASSERT_EQ(1u, s.size()) << c.what;
        // A negative reply must be the only command; its reason follows the address.
        EXPECT_EQ(0x0434, s[0].op) << c.what;
        EXPECT_EQ(c.reason, s[0].params[6]) << c.what;
    }
}

// The peer's controller refuses the pairing with 0x18. The link is not dropped at once but by the
// pairing timer.
TEST_F(Sec, PairingNotAllowedDropsTheLinkTwoSecondsLater) {
    ssp();
    link_up();
    ev(0x31, wire(peer_));
    sent();
    ev(0x36, with_bda({0x18}, peer_));
    EXPECT_TRUE(ops().empty());
    // Separate waiting state, in which the timeout means "disconnect" and not "pairing failed".
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_DISCONNECT, btm_cb.pairing_state);
    EXPECT_EQ(2u, btu_remaining_time(&btm_cb.pairing_tle));
    btm_sec_pairing_timeout(&btm_cb.pairing_tle);
    auto s = sent();
    ASSERT_EQ(1u, s.size());
    // Only now does the disconnection go out, with its reason after the handle.
    EXPECT_EQ(0x0406, s[0].op);
    EXPECT_EQ(0x05, s[0].params[2]);
}

// The peer refuses simple pairing while its link is only being asked for: when the
// short timer runs out there is no link to drop, and the record must not be left
// waiting for a disconnection that cannot come.
TEST_F(Sec, PairingNotAllowedWithoutALinkEndsWithoutDisconnecting) {
    ssp();
    ev(0x04, with_bda({}, peer_, {0x00, 0x11, 0x02, 0x01}));  // connection request
    sent();
    ASSERT_NE(nullptr, rec());
    // The request made a record, but there is no handle to disconnect yet.
    ASSERT_EQ(0xFFFF, rec()->hci_handle);
    ev(0x36, with_bda({0x18}, peer_));
    // The pairing was idle, so btm_simple_pair_complete took over the peer's address before
    // starting the timer.
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_DISCONNECT, btm_cb.pairing_state);
    btm_sec_pairing_timeout(&btm_cb.pairing_tle);
    EXPECT_EQ(0, find(sent(), 0x0406).op);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    // The record is free as well, so later checks on this peer can run.
    EXPECT_EQ(BTM_SEC_STATE_IDLE, rec()->sec_state);
}

// The link is authenticated and encrypted, but with a just-works key. A service that wants MITM
// makes the stack pair again for a better one.
TEST_F(Sec, SecurityUpgradeAsksForProtection) {
    ssp();
    link_up();
    const UINT8 key[16] = {3};
    rec()->sm4 = BTM_SM4_TRUE;
    rec()->sec_flags |= BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
    memcpy(rec()->link_key, key, 16);
    // Type 4 is a key without protection against a man in the middle, which is what makes the
    // upgrade necessary.
    rec()->link_key_type = 4;
    rec()->rmt_io_caps = 2;  // keyboard only
    btm_cb.loc_io_caps = 0;  // display only: can be protected
    // In this mode 0x0010, outgoing authentication, also brings in MITM.
    BTM_SetSecurityLevel(TRUE, "A", 8, 0x0010, 3, 3, 1);
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(peer_, 3, TRUE, 3, 1, on_sec, NULL));
    EXPECT_EQ(std::vector<UINT16>{0x0411}, ops());
    EXPECT_TRUE(rec()->sm4 & BTM_SM4_UPGRADE);
    // The last event the application saw is the question whether to upgrade.
    EXPECT_EQ("sp 9", g_ev.back());
    ev(0x31, wire(peer_));
    auto r = find(sent(), 0x042B);
    ASSERT_EQ(9u, r.params.size());
    // 5 is MITM with general bonding. It comes from the upgrade branch of btm_io_capabilities_req,
    // which skips the callback.
    EXPECT_EQ(5, r.params[8]);
}

// Tries the builder at its size limits, then reads its fields back and finally damages one length
// byte.
TEST_F(Sec, OobDataBlock) {
    const BD_ADDR local = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(btm_cb.devcb.local_addr, local, 6);
    strcpy(btm_cb.local_name, "Phone");
    UINT8 c[16], r[16], buf[64], n;
    memset(c, 0xCC, 16);
    memset(r, 0xDD, 16);
    // 8 bytes are the minimum for length and address; with 7 nothing is built.
    EXPECT_EQ(0, BTM_BuildOobData(buf, 7, c, r, 10));
    EXPECT_EQ(8, BTM_BuildOobData(buf, 8, c, r, 10));
    // 8 + 18 = 26 holds the hash and nothing more, so the reader finds 0x0E and not 0x0F.
    EXPECT_EQ(26, BTM_BuildOobData(buf, 26, c, r, 10));
    EXPECT_NE(nullptr, BTM_ReadOobData(buf, 0x0E, &n));
    EXPECT_EQ(nullptr, BTM_ReadOobData(buf, 0x0F, &n));
    UINT16 len = BTM_BuildOobData(buf, sizeof buf, c, r, 3);
    // Header, hash, randomizer, class, and a name field of length byte, type and three letters: 54
    // in total.
    EXPECT_EQ(8 + 18 + 18 + 5 + 5, len);
    UINT8* p = BTM_ReadOobData(buf, 12, &n);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(6, n);
    // The address is stored least significant byte first, so the last byte of local comes first.
    EXPECT_EQ(0x55, p[0]);
    p = BTM_ReadOobData(buf, 0x08, &n);  // name cut to 3: shortened
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(3, n);
    EXPECT_EQ(0, memcmp(p, "Pho", 3));
    p = BTM_ReadOobData(buf, 0x0F, &n);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, memcmp(p, r, 16));
    // buf[8] is the length byte of the first field. The wanted field lies behind it and can no
    // longer be reached.
    buf[8] = 200;  // a field longer than the block ends the walk
    EXPECT_EQ(nullptr, BTM_ReadOobData(buf, 0x0F, &n));
    EXPECT_EQ(0, n);
}

TEST_F(Sec, RemoteHostFeaturesTellSimplePairing) {
    // Six bytes of address, then the features; bit 0 of the first one tells that the peer's host
    // supports simple pairing.
    ev(0x3D, with_bda({}, peer_, {0x01, 0, 0, 0, 0, 0, 0, 0}));
    // The event also marks the support as known. Since nothing but BTM_SM4_TRUE is left, that mark
    // is part of its value.
    EXPECT_EQ(BTM_SM4_TRUE, rec()->sm4);
    ev(0x3D, with_bda({}, peer_, {0x00, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BTM_SM4_TRUE, rec()->sm4);  // known already: unchanged
}

// ---------------- link events ----------------

TEST_F(Sec, LinkKeyNotificationDetails) {
    // A legacy link whose name request is still open when the key arrives.
    legacy();
    conn_complete(0, 0x40, peer_);
    sent();
    const UINT8 key[16] = {0xEE};
    link_key_notif(peer_, key, 0);
    EXPECT_TRUE(rec()->link_key_not_sent);  // held until the name is known
    EXPECT_TRUE(g_ev.empty());
    name_complete(peer_, "Peer");
    // The name releases the held key, and the application gets it before the authentication
    // result.
    EXPECT_EQ((std::vector<std::string>{"link key 0", "auth complete 0"}), g_ev);
    // Type 6 only says that an existing key was changed. The record must keep its original type 0,
    // or it would no longer be known how the key was made.
    link_key_notif(peer_, key, 6);  // changed combination key keeps the type
    EXPECT_EQ(0, rec()->link_key_type);
}

// Both sides starting a procedure at once makes the controller fail it. The stack tries again
// after a pause, but only for a limited time from the first collision.
TEST_F(Sec, CollisionsAreRetried) {
    legacy();
    link_up();
    rec()->sm4 = BTM_SM4_KNOWN;
    // Authentication and encryption are both asked for, so each of them can be made to collide in
    // turn.
    BTM_SetSecurityLevel(FALSE, "A", 8, 0x0006, 3, 3, 1);
    // The clock is set by hand. 400 ticks below stand for 4 s, so a second has 100.
    gki_cb.tick_count = 1000;
    ASSERT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 1, on_sec, NULL));
    EXPECT_EQ(std::vector<UINT16>{0x0411}, ops());
    auth_complete(0x23, 0x40);
    // The check is not reported as failed; a retry waits two seconds.
    EXPECT_EQ(2u, btu_remaining_time(&btm_cb.sec_collision_tle));
    btm_sec_collision_timeout(&btm_cb.sec_collision_tle);
    EXPECT_EQ(std::vector<UINT16>{0x0411}, ops());
    gki_cb.tick_count = 1400;  // 4 s into the series: retried again
    // Another status that is treated as a collision.
    auth_complete(0x2A, 0x40);
    EXPECT_EQ(2u, btu_remaining_time(&btm_cb.sec_collision_tle));
    btm_sec_collision_timeout(&btm_cb.sec_collision_tle);
    EXPECT_EQ(std::vector<UINT16>{0x0411}, ops());
    auth_complete(0, 0x40);
    // Authentication got through in the end, so the check goes on to encryption as usual.
    EXPECT_EQ(std::vector<UINT16>{0x0413}, ops());
    // an encryption that collides is asked again as well
    btu_stop_timer(&btm_cb.sec_collision_tle);
    // Ten seconds after the first collision. That this one is retried shows that a new series
    // begins here.
    gki_cb.tick_count = 2000;
    encrypt_change(0x23, 0x40, 0);
    // The state is released for the pause, so the retry can start the procedure afresh.
    EXPECT_EQ(BTM_SEC_STATE_IDLE, rec()->sec_state);
    btm_sec_collision_timeout(&btm_cb.sec_collision_tle);
    EXPECT_EQ(std::vector<UINT16>{0x0413}, ops());
    // 6 s after the series began: nothing more
    btu_stop_timer(&btm_cb.sec_collision_tle);
    gki_cb.tick_count = 2600;
    encrypt_change(0x23, 0x40, 0);
    // No timer runs: the time allowed for this series is used up.
    EXPECT_EQ(0u, btu_remaining_time(&btm_cb.sec_collision_tle));
    // The check itself was kept, so an encryption that succeeds after all still completes it.
    encrypt_change(0, 0x40, 1);
    EXPECT_EQ(0, g_sec_result);
}

// Three outcomes of authentication: a plain failure, a command refused on a link that is already
// secure, and a connection that fails for security reasons.
TEST_F(Sec, AuthenticationResults) {
    legacy();
    link_up();
    rec()->sm4 = BTM_SM4_KNOWN;
    BTM_SetSecurityLevel(FALSE, "A", 8, 0x0002, 3, 3, 1);
    btm_sec_mx_access_request(peer_, 3, FALSE, 3, 1, on_sec, NULL);
    sent();
    auth_complete(0x05, 0x40);
    // The check gets the stack's general error and not the controller's status 5.
    EXPECT_EQ(BTM_ERR_PROCESSING, g_sec_result);
    // command disallowed on a link already secured counts as success
    rec()->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
    rec()->sec_state = BTM_SEC_STATE_AUTHENTICATING;
    // A check in the middle of authentication is set up by hand on a secured link, a mixture the
    // normal path would not reach, since it skips the procedure.
    rec()->p_callback = on_sec;
    auth_complete(0x0C, 0x40);
    EXPECT_EQ(0, g_sec_result);
    // a connection that failed for security forgets the key
    BD_ADDR b;
    addr(2, b);
    tBTM_SEC_DEV_REC* r = btm_find_or_alloc_dev(b);
    r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    g_ev.clear();
    // Status 5 with no valid handle: the connection itself failed. A key that no longer fits would
    // fail again next time, so it must go.
    conn_complete(0x05, 0xFFFF, b);
    EXPECT_FALSE(r->sec_flags & BTM_SEC_LINK_KEY_KNOWN);
    // The application is told, as it is after a failed pairing.
    EXPECT_EQ(std::vector<std::string>{"auth complete 5"}, g_ev);
}

TEST_F(Sec, SetEncryptionAndAuthorization) {
    legacy();
    // Without a link there is nothing to encrypt.
    EXPECT_EQ(BTM_WRONG_MODE, BTM_SetEncryption(peer_, on_sec, NULL));
    link_up();
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetEncryption(peer_, on_sec, NULL));
    // Encryption needs a key, so authentication is asked for first.
    EXPECT_EQ(std::vector<UINT16>{0x0411}, ops());
    EXPECT_EQ(BTM_BUSY, BTM_SetEncryption(peer_, on_sec, NULL));
    // The second caller is told twice, by the return value and by its callback. The first request
    // goes on undisturbed.
    EXPECT_EQ(BTM_BUSY, g_sec_result);
    auth_complete(0, 0x40);
    EXPECT_EQ(std::vector<UINT16>{0x0413}, ops());
    encrypt_change(0, 0x40, 1);
    // The success replaces the BTM_BUSY left in g_sec_result by the refused call.
    EXPECT_EQ(0, g_sec_result);
    g_sec_calls = 0;
    // The link is encrypted already, so the callback runs before the call returns.
    EXPECT_EQ(BTM_SUCCESS, BTM_SetEncryption(peer_, on_sec, NULL));
    EXPECT_EQ(1, g_sec_calls);
    // authorization answered later
    rec()->sm4 = BTM_SM4_KNOWN;
    // The application promises an answer later instead of giving one in the callback.
    g_authorize_rc = BTM_CMD_STARTED;
    BTM_SetSecurityLevel(FALSE, "A", 8, 0x0001, 3, 3, 1);
    g_sec_calls = 0;
    EXPECT_EQ(BTM_CMD_STARTED, btm_sec_mx_access_request(peer_, 3, FALSE, 3, 1, on_sec, NULL));
    EXPECT_EQ(BTM_SEC_STATE_AUTHORIZING, rec()->sec_state);
    // Bit 8 stands for service id 8, the one being authorized, so the peer is trusted for it from
    // now on.
    const UINT32 mask[3] = {0x100, 0, 0};
    BTM_DeviceAuthorized(peer_, BTM_SUCCESS, mask);
    EXPECT_EQ(1, g_sec_calls);
    EXPECT_EQ(0, g_sec_result);
    EXPECT_EQ(0x100u, rec()->trusted_mask[0]);
    // an answer nobody waits for only updates the flags and mask
    BTM_DeviceAuthorized(peer_, BTM_SUCCESS, NULL);
    // The check was finished by the first answer, so its callback must not run again.
    EXPECT_EQ(1, g_sec_calls);
}

TEST_F(Sec, BondCancel) {
    legacy();
    // The peer has no record yet.
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SecBondCancel(peer_));
    // a bonding waiting for the user's PIN before paging
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 0, NULL, NULL));
    // There is no link and the peer is taken as a legacy one, so the PIN is asked for first and
    // the page waits for it.
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_LOCAL_PIN, btm_cb.pairing_state);
    BD_ADDR b;
    addr(2, b);
    // With a record of its own, b is refused because it is not the device being bonded.
    btm_find_or_alloc_dev(b);
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SecBondCancel(b));
    g_ev.clear();
    // Nothing has been sent for this bonding yet, so it ends at once and the callback comes within
    // the call.
    EXPECT_EQ(BTM_SUCCESS, BTM_SecBondCancel(peer_));
    EXPECT_EQ(std::vector<std::string>{"bond cancel 0"}, g_ev);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
    // the PIN given, the page runs: cancelled by Create Connection Cancel
    sent();
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 0, NULL, NULL));
    // The PIN is what the bonding was waiting for, and it starts the page.
    BTM_PINCodeReply(peer_, BTM_SUCCESS, 4, (const UINT8*)"1111", NULL);
    auto s = sent();
    EXPECT_EQ(HCI_CREATE_CONNECTION, s.back().op);
    EXPECT_EQ(BTM_PAIR_STATE_WAIT_PIN_REQ, btm_cb.pairing_state);
    // The page belongs to the controller now. The cancellation is finished only when its command
    // completes, so the result is "started".
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SecBondCancel(peer_));
    EXPECT_EQ(std::vector<UINT16>{0x0408}, ops());
    g_ev.clear();
    // Command complete for the cancellation, with status 0 and the address; only this brings the
    // callback and the idle state.
    cc(0x0408, with_bda({0}, peer_));
    EXPECT_EQ(std::vector<std::string>{"bond cancel 0"}, g_ev);
    EXPECT_EQ(BTM_PAIR_STATE_IDLE, btm_cb.pairing_state);
}

// ---------------- role switch and link-key change ----------------

struct RoleLog {
    // Kept apart from g_ev, so that the order of role and key-change reports can be compared
    // without the security callbacks in between.
    std::vector<std::string> ev;
};
RoleLog g_role;
void on_busy(tBTM_BL_EVENT_DATA* p) {
    // Other busy-level events are ignored, since only the role change is compared.
    if (p->event == BTM_BL_ROLE_CHG_EVT)
        g_role.ev.push_back("role event " + std::to_string(p->role_chg.new_role) + " " +
                            std::to_string(p->role_chg.hci_status));
}
void on_switch(void*) {
    g_role.ev.push_back("switch done");
}
void on_key_change(void* p) {
    g_role.ev.push_back("key changed " + std::to_string(((tBTM_CHANGE_KEY_CMPL*)p)->hci_status));
}

TEST_F(Sec, RoleSwitchOnAnEncryptedLink) {
    // Encryption has to be off during a role switch, unless both controllers can pause it
    // themselves. The first two rows therefore switch it off before and on after; the third leaves
    // it alone.
    struct {
        const char* what;
        BOOLEAN local_pause, peer_pause;
        std::vector<UINT16> sequence;  // commands in the order they go out
    } cases[] = {
        // as master the link's supervision timeout is written
        {"only the peer can pause", FALSE, TRUE, {0x0413, 0x080B, 0x0C37, 0x0413}},
        {"only we can pause", TRUE, FALSE, {0x0413, 0x080B, 0x0C37, 0x0413}},
        {"both can pause", TRUE, TRUE, {0x080B, 0x0C37}},
    };
    for (auto& c : cases) {
        reinit();
        // Our half of the pause feature; the peer's half arrives with its features below.
        btm_cb.devcb.local_features[5] = c.local_pause ? 0x04 : 0;
        legacy();
        g_role.ev.clear();
        BTM_RegBusyLevelNotif(on_busy, NULL, BTM_BL_ROLE_CHG_MASK);
        conn_complete(0, 0x40, peer_, 1);  // encrypted from the start
        // Remote features: status and handle, then eight feature bytes. Index 8 of this list is
        // feature byte 5, the same byte that was set on our side.
        ev(0x0B, {0, 0x40, 0, 0xFF, 0xFF, 0, 0, 0, (UINT8)(c.peer_pause ? 0x04 : 0), 0, 0});
        name_complete(peer_, "Peer");
        sent();
        UINT8 role = 0xFF;
        BTM_GetRole(peer_, &role);
        ASSERT_EQ(1, role) << c.what;
        // Asking for the role we already have succeeds at once and sends nothing.
        EXPECT_EQ(BTM_SUCCESS, BTM_SwitchRole(peer_, 1, on_switch)) << c.what;  // already slave
        EXPECT_EQ(BTM_CMD_STARTED, BTM_SwitchRole(peer_, 0, on_switch)) << c.what;
        EXPECT_EQ(BTM_BUSY, BTM_SwitchRole(peer_, 0, on_switch)) << c.what;
        std::vector<UINT16> seq;
        // Answers what is sent until nothing more comes. Six rounds are more than the longest row
        // needs.
        for (int step = 0; step < 6; step++) {
            auto s = sent();
            if (s.empty()) break;
            for (auto& h : s) {
                seq.push_back(h.op);
                if (h.op == 0x0413) {
                    // Byte 2, behind the handle, tells whether encryption is switched off or on.
                    if (h.params[2] == 0) {
                        EXPECT_TRUE(g_role.ev.empty()) << c.what;
                        encrypt_change(0, 0x40, 0);
                    } else {
                        EXPECT_TRUE(g_role.ev.empty()) << c.what << ": reported before encryption is back";
                        encrypt_change(0, 0x40, 1);
                    }
                }
                if (h.op == 0x080B) {
                    EXPECT_EQ(0, h.params[6]) << c.what;
                    // Role change: status, address and the new role, 0 for master.
                    ev(0x12, with_bda({0}, peer_, {0}));
                }
            }
        }
        EXPECT_EQ(c.sequence, seq) << c.what;
        BTM_GetRole(peer_, &role);
        EXPECT_EQ(0, role) << c.what;
        // The caller of the switch is told before the registered listener.
        EXPECT_EQ((std::vector<std::string>{"switch done", "role event 0 0"}), g_role.ev) << c.what;
        // Whatever the path, the link must not stay unencrypted after the switch.
        EXPECT_TRUE(rec()->sec_flags & BTM_SEC_ENCRYPTED) << c.what;
        BTM_RegBusyLevelNotif(NULL, NULL, 0);
    }
}

// A role switch needs an active link, so sniff mode is left first and the switch follows when the
// controller reports the change.
TEST_F(Sec, RoleSwitchFromSniffWaitsForTheModeChange) {
    btm_cb.devcb.local_features[0] = 0xA0;  // role switch, sniff
    legacy();
    link_up();
    // Sniff mode is written into the record directly, without negotiating it.
    btm_cb.pm_mode_db[0].state = BTM_PM_MD_SNIFF;
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SwitchRole(peer_, 0, NULL));
    EXPECT_EQ(std::vector<UINT16>{0x0804}, ops());  // exit sniff
    ev(0x14, {0, 0x40, 0x00, 0x00, 0x00, 0x00});    // mode change: active
    auto s = sent();
    ASSERT_FALSE(s.empty());
    // The switch is looked for at the end of the list, so other commands may come before it.
    EXPECT_EQ(0x080B, s.back().op);
    EXPECT_EQ(0, s.back().params[6]);
}

// Changing the key on an encrypted link runs in three steps: encryption off, key change,
// encryption on. The caller is told only after the last.
TEST_F(Sec, LinkKeyChange) {
    legacy();
    // Without the pause feature encryption has to be switched off by command.
    btm_cb.devcb.local_features[5] = 0;
    conn_complete(0, 0x40, peer_, 1);
    name_complete(peer_, "Peer");
    sent();
    g_role.ev.clear();
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_ChangeLinkKey((const UINT8*)"\1\2\3\4\5\6", on_key_change));
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ChangeLinkKey(peer_, on_key_change));
    // The first change is still running.
    EXPECT_EQ(BTM_BUSY, BTM_ChangeLinkKey(peer_, on_key_change));
    EXPECT_EQ(std::vector<UINT16>{0x0413}, ops());
    encrypt_change(0, 0x40, 0);
    EXPECT_EQ(std::vector<UINT16>{0x0415}, ops());
    ev(0x09, {0, 0x40, 0x00});
    // The key was changed, but the link is still open, so encryption comes back before anything is
    // reported.
    EXPECT_EQ(std::vector<UINT16>{0x0413}, ops());
    EXPECT_TRUE(g_role.ev.empty());
    const UINT8 key[16] = {0x61};
    // The new key arrives while encryption is being switched on again, and it must not upset the
    // sequence.
    link_key_notif(peer_, key, 6);
    encrypt_change(0, 0x40, 1);
    EXPECT_EQ(std::vector<std::string>{"key changed 0"}, g_role.ev);
    EXPECT_EQ(0x61, rec()->link_key[0]);
    // Accepted again, which shows that the finished change left nothing busy behind.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ChangeLinkKey(peer_, on_key_change));
}

// ---------------- secrets stay out of the log ----------------

std::vector<std::string> g_lines;
// Collects each log line, so the secrets can be searched for after the pairings have run.
void hook(int, const char*, const char* line, void*) {
    g_lines.push_back(line);
}

TEST_F(Sec, NoKeyPinOrPasskeyInAnyLogLine) {
    // The highest trace level is set, so the security code writes as much as it can.
    btm_cb.trace_level = 5;
    btu_cb.trace_level = 5;
    g_lines.clear();
    platform_log_set_hook(hook, NULL);
    legacy();
    link_up();
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SecBond(peer_, 0, NULL, NULL));
    ev(0x16, wire(peer_));
    // A PIN of eight distinct digits, unlikely to turn up in a log line by chance.
    BTM_PINCodeReply(peer_, BTM_SUCCESS, 8, (const UINT8*)"97531864", NULL);
    const UINT8 key[16] = {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88,
                           0x79, 0x6A, 0x5B, 0x4C, 0x3D, 0x2E, 0x1F, 0x0A};
    link_key_notif(peer_, key, 0);
    auth_complete(0, 0x40);
    // The controller asks for the key just made, so the path that reads a stored key is logged
    // too.
    ev(0x17, wire(peer_));
    ssp();
    BD_ADDR b;
    addr(2, b);
    // A second device goes through simple pairing, first with a numeric comparison and after a new
    // connection with a passkey.
    conn_complete(0, 0x41, b);
    name_complete(b, "Other");
    ev(0x31, wire(b));
    ev(0x33, with_bda({}, b, le32(864213)));
    BTM_ConfirmReqReply(BTM_SUCCESS, b);
    ev(0x36, with_bda({0}, b));
    ev(0x05, {0, 0x41, 0x00, 0x13});
    conn_complete(0, 0x42, b);
    ev(0x31, wire(b));
    ev(0x34, wire(b));
    BTM_PasskeyReqReply(BTM_SUCCESS, b, 975312);
    // The same number comes once more as a passkey to display, so both directions are covered by
    // one search.
    ev(0x3B, with_bda({}, b, le32(975312)));
    // The hook is taken off before the checks, so g_lines no longer changes while it is being
    // searched.
    platform_log_set_hook(NULL, NULL);
    sent();
    // Without enough lines the searches below would pass for nothing. The PIN reply's own line is
    // looked for too, as it is the likeliest place for a PIN.
    ASSERT_GT(g_lines.size(), 20u);  // the trace level let the security lines out
    BOOLEAN saw_pin_line = FALSE;
    for (auto& l : g_lines)
        if (l.find("BTM_PINCodeReply") != std::string::npos) saw_pin_line = TRUE;
    EXPECT_TRUE(saw_pin_line);
    std::string khex = hex(key, 16), krev;
    // The key travels reversed on the wire, so a dump of a command or event would show it in this
    // order.
    for (int i = 15; i >= 0; i--) krev += hex(&key[i], 1);
    for (auto& l : g_lines) {
        EXPECT_EQ(std::string::npos, l.find("97531864")) << l;
        EXPECT_EQ(std::string::npos, l.find("3937353331383634")) << l;  // the PIN's bytes in hex
        EXPECT_EQ(std::string::npos, l.find("39 37 35 33")) << l;
        // Four bytes of the key are enough for a match, so a line with only the start of it is
        // caught as well.
        EXPECT_EQ(std::string::npos, l.find(khex.substr(0, 8))) << l;
        EXPECT_EQ(std::string::npos, l.find(krev.substr(0, 8))) << l;
        EXPECT_EQ(std::string::npos, l.find("f1 e2 d3")) << l;
        // The numeric value as decimal text; the passkey follows in the same form.
        EXPECT_EQ(std::string::npos, l.find("864213")) << l;
        EXPECT_EQ(std::string::npos, l.find("975312")) << l;
        EXPECT_EQ(std::string::npos, l.find("d2fc0e")) << l;  // 864213 in hex
        EXPECT_EQ(std::string::npos, l.find("ee1d0")) << l;   // 975312 in hex
    }
}

}  // namespace
