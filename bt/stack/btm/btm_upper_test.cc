// What the device manager hands upward reaches L2CAP and the AMP manager only once their
// inits registered, in the start-up's order; before that, and again after btm_init, each
// call is traced by name and goes no further. L2CAP's call of the AMP manager the same.
#include <gtest/gtest.h>

#include <string>

#include "btm_int.h"
#include "btm_upper.h"
#include "btu.h"
#include "btu_ext.h"
#include "gki_test_env.h"
#include "l2c_amp_if.h"

namespace {

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

struct Call {
    const char* name;
    void (*call)();
};
const Call kL2c[] = {
    {"l2cu_start_post_bond_timer", [] { btm_up_l2cu_start_post_bond_timer(0x0EEE); }},
    {"l2cu_resubmit_pending_sec_req", [] { btm_up_l2cu_resubmit_pending_sec_req(kPeer); }},
    {"l2cu_update_lcb_4_bonding", [] { btm_up_l2cu_update_lcb_4_bonding(kPeer, FALSE); }},
};
const Call kAmp[] = {
    {"amp_hcic_create_phys_link_status", [] { btm_up_amp_hcic_create_phys_link_status(0, 1); }},
    {"AMP_Remove_LC", [] { btm_up_AMP_Remove_LC(7); }},
};

int traced(gki_test::LogCapture& log, const Call* calls, size_t n) {
    int count = 0;
    for (size_t i = 0; i < n; i++) {
        calls[i].call();
        count += log.has(std::string("BTM: no handler registered for ") + calls[i].name);
    }
    return count;
}

TEST(BtmUpper, TheLayersAboveAreReachedOnlyOnceTheyRegistered) {
    GKI_init();
    ZQE_Init();
    btm_init();
    {
        gki_test::LogCapture log;
        EXPECT_EQ(3, traced(log, kL2c, 3));
        EXPECT_EQ(2, traced(log, kAmp, 2));
        EXPECT_FALSE(btm_up_l2cu_create_conn(NULL));  // the row's answer
        EXPECT_TRUE(log.has("BTM: no handler registered for l2cu_create_conn"));
    }
    l2c_init();
    {
        gki_test::LogCapture log;
        EXPECT_EQ(0, traced(log, kL2c, 3));
        EXPECT_EQ(2, traced(log, kAmp, 2));
        EXPECT_EQ(0, l2c_up_AMP_GetMaxPacketSize(kPeer, 0x40));
        EXPECT_TRUE(log.has("L2CAP: no handler registered for AMP_GetMaxPacketSize"));
    }
    amp_init();
    {
        gki_test::LogCapture log;
        EXPECT_EQ(0, traced(log, kL2c, 3));
        EXPECT_EQ(0, traced(log, kAmp, 2));
        l2c_up_AMP_GetMaxPacketSize(kPeer, 0x40);
        EXPECT_FALSE(log.has("no handler registered"));
    }
    // btm_init clears the tables again: the inits that follow it register again
    btm_init();
    {
        gki_test::LogCapture log;
        EXPECT_EQ(3, traced(log, kL2c, 3));
        EXPECT_EQ(2, traced(log, kAmp, 2));
    }
    GKI_init();
}

}  // namespace
