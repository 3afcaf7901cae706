// The business-card exchange's just-works override lowers the pairing requirement for the
// exchange's peer only: never before the peer is named, never for another device, never after
// the reset.
#include <gtest/gtest.h>
#include <string.h>

#include "bta_dm_int.h"

namespace {

TEST(DmJustWorks, OnlyTheNamedPeer) {
    const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02};
    const BD_ADDR third = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x03};
    struct {
        const char* what;
        bool armed;
        const UINT8* named;
        const UINT8* pairing;
        bool lowered;
    } cases[] = {
        {"the exchange's peer", true, peer, peer, true},
        {"a third device during the window", true, peer, third, false},
        {"armed, no peer named yet", true, nullptr, peer, false},
        {"a peer named but not armed", false, peer, peer, false},
    };
    for (auto& c : cases) {
        bta_dm_reset_just_works();
        if (c.armed) bta_dm_set_just_works();
        bta_dm_set_just_works_peer(c.named);
        EXPECT_EQ(c.lowered, (bool)bta_dm_just_works_applies(c.pairing)) << c.what;
    }
    bta_dm_set_just_works();
    bta_dm_set_just_works_peer(peer);
    bta_dm_reset_just_works();
    EXPECT_FALSE(bta_dm_just_works_applies(peer)) << "after the reset";
    bta_dm_set_just_works();
    EXPECT_FALSE(bta_dm_just_works_applies(peer)) << "the reset forgets the peer";
}

}  // namespace
