// AMP keys against HMAC-SHA-256 computed apart (oracle/amp_key_oracle.py, which checks
// itself against RFC 4231 first) from the same BR/EDR link key.
#include <stdio.h>

#include <string>
#include <vector>

#include "amp_int.h"
#include "stack_test.h"

namespace {

using Key = std::vector<UINT8>;

// Two lowercase digits for each byte in array order, so {0x0a, 0xff} gives "0aff"; b has room for
// the two digits and the terminator.
std::string hex(const UINT8* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) snprintf(b, sizeof b, "%02x", p[i]), s += b;
    return s;
}

// gamp, 802b, ecma and gamp refreshed, each as held
std::vector<std::string> oracle(const UINT8* link_key) {
    std::string cmd = std::string("python3 ") + AMP_KEY_ORACLE + " " + hex(link_key, 16);
    FILE* f = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    // A failed start returns an empty list, which the size check in SetUp turns into a test
    // failure.
    if (!f) return out;
    char line[200];
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out.push_back(s);
    }
    EXPECT_EQ(0, pclose(f));
    return out;
}

// SetUp stores one peer with a known link key and asks the oracle for its four expected keys; the
// tests compare these with what the key functions return or store.
class AmpSec : public BtmStack {
  protected:
    BD_ADDR peer_;
    UINT8 lk_[16];
    std::vector<std::string> want_;
    void SetUp() override {
        BtmStack::SetUp();
        amp_init();
        addr(7, peer_);
        // The bytes run 0x03, 0x13 ... 0xF3, all different, so a key taken in the wrong byte order
        // changes the hash.
        for (int i = 0; i < 16; i++) lk_[i] = (UINT8)(0x10 * i + 3);
        const UINT32 mask[3] = {0, 0, 0};
        ASSERT_TRUE(BTM_SecAddDevice(peer_, NULL, NULL, NULL, mask, lk_, 5, 0));
        want_ = oracle(lk_);
        ASSERT_EQ(4u, want_.size());
    }
    // An empty string means that no key of this type is held for the peer.
    std::string stored(UINT8 type) {
        UINT8 k[32], t = 0;
        return btm_sec_get_amp_key(peer_, type, &t, k) ? hex(k, 32) : "";
    }
    // Zeroes the one physical link block, so nothing carries over from an earlier use. in_use
    // stays 0, so deriving a new GAMP_LK, which also looks for a link to disconnect, leaves this
    // block alone.
    tAMP_PLCB* link() {
        tAMP_PLCB* pl = &amp_cb.lccb[0].plcb;
        memset(pl, 0, sizeof *pl);
        memcpy(pl->bd_addr, peer_, 6);
        return pl;
    }
};

TEST_F(AmpSec, GampFromLinkKeyEqualsTheOracle) {
    UINT8 out[32];
    amp_sec_get_new_gamp(peer_, lk_, out);
    EXPECT_EQ(want_[0], hex(out, 32));
    EXPECT_EQ(want_[0], stored(0));
}

TEST_F(AmpSec, DedicatedKeysByControllerType) {
    struct {
        UINT8 ctrl_type, key_type, key_len;
        int oracle_line;
    } cases[] = {{1, 1, 32, 1}, {2, 2, 16, 2}};
    for (auto& c : cases) {
        // Without this the second case would start from the GAMP_LK stored by the first instead of
        // the BR/EDR link key.
        btm_sec_clear_amp_keys(btm_find_dev(peer_));
        tAMP_PLCB* pl = link();
        ASSERT_TRUE(amp_sec_prepare_pl_key(pl, c.ctrl_type));
        EXPECT_EQ(c.key_type, pl->key_type_to_save);
        EXPECT_EQ(c.key_len, pl->key_len);
        EXPECT_EQ(5, pl->link_key_type);
        // the ECMA key is the least significant half of the hash as held
        EXPECT_EQ(want_[c.oracle_line].substr(0, 2 * c.key_len), hex(pl->key, c.key_len));
        EXPECT_EQ(want_[0], stored(0));  // GAMP_LK was derived on the way
    }
}

TEST_F(AmpSec, SavingStoresTheDedicatedKeyAndRefreshesGampOnce) {
    tAMP_PLCB* pl = link();
    ASSERT_TRUE(amp_sec_prepare_pl_key(pl, 1));
    amp_pl_save_amp_key(pl);
    EXPECT_EQ(want_[1], stored(1));
    // Saving hashes the old GAMP_LK once more with the text "gamp", hence the fourth oracle line
    // and no longer the first.
    EXPECT_EQ(want_[3], stored(0));
    // a second link uses the stored key, derives nothing and leaves GAMP_LK alone
    pl = link();
    ASSERT_TRUE(amp_sec_prepare_pl_key(pl, 1));
    EXPECT_EQ(0, pl->key_type_to_save);
    EXPECT_EQ(want_[1], hex(pl->key, 32));
    // key_type_to_save is 0, so this returns before the refresh; a second hash would no longer
    // match the fourth line.
    amp_pl_save_amp_key(pl);
    EXPECT_EQ(want_[3], stored(0));
}

TEST_F(AmpSec, NoLinkKeyAbortsAndStoresNothing) {
    tAMP_PLCB* pl = link();
    // SetUp added no device with this address, so the search for a dedicated key, GAMP_LK and link
    // key fails at each step.
    addr(9, pl->bd_addr);
    EXPECT_FALSE(amp_sec_prepare_pl_key(pl, 1));
    EXPECT_EQ(255, pl->key_type_to_save);
    UINT8 k[32], t;
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(pl->bd_addr, 0, &t, k));
}

TEST_F(AmpSec, NewLinkKeyDropsOnlyThatPeersPhysicalLink) {
    struct {
        UINT8 last_byte;
        bool dropped;
    } cases[] = {{7, true}, {8, false}};  // 8 shares the first four bytes of the address
    for (auto& c : cases) {
        // The disconnection needs in_use on both the controller and the link, besides an equal
        // address.
        amp_cb.lccb[0].in_use = 1;
        tAMP_PLCB* pl = link();
        pl->in_use = 1;
        pl->state = AMP_PL_OPERATIONAL;
        BD_ADDR who;
        addr(c.last_byte, who);
        amp_sec_get_new_gamp(who, lk_, NULL);
        // the link goes into its disconnection
        EXPECT_EQ(c.dropped, pl->state == AMP_PL_DISCONNECTING) << (int)c.last_byte;
        amp_deallocate_plcb(pl, FALSE);
    }
}

TEST_F(AmpSec, KeyBytesNeverReachTheTrace) {
    gki_test::LogCapture log;
    AMP_SetTraceLevel(5);
    btm_cb.trace_level = 5;
    tAMP_PLCB* pl = link();
    ASSERT_TRUE(amp_sec_prepare_pl_key(pl, 1));
    amp_pl_save_amp_key(pl);
    EXPECT_TRUE(log.has("AMP    Calculating 802.11 Dedicated Key"));
    EXPECT_TRUE(log.has("Refreshing GAMP_LK"));
    for (auto& line : log.lines())
        for (auto& k : want_) {
            // The first 16 digits are 8 key bytes, so a partial dump is caught too, in either
            // letter case.
            std::string up = k;
            for (auto& ch : up) ch = (char)toupper(ch);
            EXPECT_EQ(std::string::npos, line.find(k.substr(0, 16))) << line;
            EXPECT_EQ(std::string::npos, line.find(up.substr(0, 16))) << line;
        }
}

TEST_F(AmpSec, NullArgumentsAreTraced) {
    gki_test::LogCapture log;
    AMP_SetTraceLevel(5);
    UINT8 out[32];
    // The NULL check comes before any read, so out may be uninitialised here.
    EXPECT_FALSE(amp_sec_hmac(NULL, out, out));
    amp_sec_get_new_gamp(peer_, NULL, out);
    EXPECT_TRUE(log.has("amp_sec_hmac  rcvd NULL ptr"));
    EXPECT_TRUE(log.has("amp_sec_get_new_gamp  rcvd NULL ptr"));
}

}  // namespace
