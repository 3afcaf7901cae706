// The protocol layers' trace gates: an open gate reaches the decoder the daemon core handed
// in; with none handed in it is traced by name and goes no further; a closed gate stays
// quiet either way.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "disp_gates.h"
#include "gki_test_env.h"

namespace {

std::vector<std::string> g_seen;
void l2c(BT_HDR*, BOOLEAN r) {
    g_seen.push_back("l2c " + std::to_string(r));
}
void rfc(BT_HDR*, BOOLEAN r) {
    g_seen.push_back("rfc " + std::to_string(r));
}
void sdp(BT_HDR*, BOOLEAN r, BOOLEAN t) {
    g_seen.push_back("sdp " + std::to_string(r) + std::to_string(t));
}
void two(BT_HDR*, BOOLEAN r) {
    g_seen.push_back("two " + std::to_string(r));
}
void amp(BT_HDR*, BOOLEAN r, const UINT8* a) {
    g_seen.push_back("amp " + std::to_string(r) + " " + std::to_string(a[0]));
}
void hid(BT_HDR*, BOOLEAN r, UINT8 t) {
    g_seen.push_back("hid " + std::to_string(r) + std::to_string(t));
}
void full(UINT8*, UINT16 l, UINT32 t) {
    g_seen.push_back("full " + std::to_string(l) + " " + std::to_string(t));
}

const UINT8 kPeer[6] = {9, 8, 7, 6, 5, 4};
struct Gate {
    const char* decoder;
    void (*pass)(BT_HDR*);
    const char* reached;
};
const Gate kGates[] = {
    {"RPC_DispL2CCmd", [](BT_HDR* p) { DispL2CCmd(p, TRUE); }, "l2c 1"},
    {"RPC_DispRFCOMMFrame", [](BT_HDR* p) { DispRFCOMMFrame(p, FALSE); }, "rfc 0"},
    {"RPC_DispSdp", [](BT_HDR* p) { DispSdp(p, TRUE, FALSE); }, "sdp 10"},
    {"RPC_DispAMPFrame", [](BT_HDR* p) { DispAMPFrame(p, TRUE, kPeer); }, "amp 1 9"},
    {"RPC_DispAvdtMsg", [](BT_HDR* p) { DispAvdtMsg(p, TRUE); }, "two 1"},
    {"RPC_DispHidFrame", [](BT_HDR* p) { DispHidFrame(p, FALSE, 3); }, "hid 03"},
    {"RPC_DispSdpFullList", [](BT_HDR*) { DispSdpFullList((UINT8*)kPeer, 6, 1); }, "full 6 1"},
};

class DispProto : public ::testing::Test {
  protected:
    void SetUp() override {
        keep_ = zqe_target_mode;
        memset(buf_, 0, sizeof buf_);
        p_ = (BT_HDR*)buf_;
        p_->len = 8;
        g_seen.clear();
    }
    void TearDown() override {
        zqe_target_mode = keep_;
        DispSetDecoders(NULL);
    }
    UINT8 keep_;
    alignas(BT_HDR) UINT8 buf_[sizeof(BT_HDR) + 16];
    BT_HDR* p_;
};

TEST_F(DispProto, OpenGateWithNoDecoderIsTracedAndGoesNoFurther) {
    DispSetDecoders(NULL);
    ZQE_SetProtocolTrace(3);
    for (const Gate& g : kGates) {
        SCOPED_TRACE(g.decoder);
        gki_test::LogCapture log;
        g.pass(p_);
        EXPECT_TRUE(log.has(std::string("DISP: no decoder registered for ") + g.decoder));
    }
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(DispProto, HandedInDecodersGetWhatTheGatesLetThrough) {
    static const tDISP_DECODERS d = {l2c, rfc, sdp, two, two, amp, two, two, two, hid, full};
    DispSetDecoders(&d);
    ZQE_SetProtocolTrace(3);
    for (const Gate& g : kGates) {
        SCOPED_TRACE(g.decoder);
        gki_test::LogCapture log;
        g_seen.clear();
        g.pass(p_);
        EXPECT_EQ(g_seen, std::vector<std::string>({g.reached}));
        EXPECT_FALSE(log.has("no decoder registered"));
    }
    // closed gates stay quiet, handed in or not; the full list prints whatever the mode
    ZQE_SetProtocolTrace(0);
    g_seen.clear();
    for (const Gate& g : kGates) g.pass(p_);
    EXPECT_EQ(g_seen, std::vector<std::string>({"full 6 1"}));
    DispSetDecoders(NULL);
    gki_test::LogCapture log;
    DispSdp(p_, TRUE, FALSE);
    EXPECT_FALSE(log.has("no decoder registered"));
}

}  // namespace
