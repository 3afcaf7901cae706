// Command line and the interoperability prefix lists.
#include "zqe_main.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btu.h"
#include "btu_ext.h"
#include "gki_test_env.h"
#include "port_api.h"
#include "vmk_cfg.h"

namespace {

struct Args {
    std::vector<std::string> s;
    std::vector<char*> v;
    explicit Args(std::vector<std::string> a) : s(std::move(a)) {
        s.insert(s.begin(), "vmkd");
        for (auto& x : s) v.push_back(x.data());
    }
    int argc() { return (int)v.size(); }
    char** argv() { return v.data(); }
};

class Cmdline : public ::testing::Test {
  protected:
    void SetUp() override {
        vmk_cfg_init_appl_cfg();
        snprintf(userial_dev, sizeof userial_dev, "/dev/ttyHS0");
    }
    int parse(std::vector<std::string> a) {
        args_ = std::make_unique<Args>(std::move(a));
        bad_ = nullptr;
        idx_ = -1;
        return zqe_main_parse_cmdline(args_->argc(), args_->argv(), &nice_, &bad_, &idx_);
    }
    std::unique_ptr<Args> args_;
    int nice_ = 0;
    const char* bad_ = nullptr;
    int idx_ = -1;
};

TEST_F(Cmdline, OptionTable) {
    EXPECT_EQ(zqe_main_get_cmdline_option("-pf"), 3u);
    EXPECT_EQ(zqe_main_get_cmdline_option("-pa"), 4u);
    EXPECT_EQ(zqe_main_get_cmdline_option("-hp"), 0u);
    EXPECT_EQ(zqe_main_get_cmdline_option("-nice"), 9u);
    EXPECT_EQ(zqe_main_get_cmdline_option("-x"), 10u);
    EXPECT_EQ(zqe_main_get_cmdline_option("-"), 10u);
}

TEST_F(Cmdline, GoodLines) {
    EXPECT_EQ(parse({}), 0);
    EXPECT_EQ(zqe_main_nice_increment(nice_), -5);
    EXPECT_EQ(parse({"onrestart"}), 0);
    EXPECT_EQ(zqe_main_nice_increment(nice_), -5);
    EXPECT_EQ(parse({"-hb", "3000000", "-lpm", "1", "onrestart", "ignored"}), 0);
    EXPECT_EQ(zqe_appl_cfg.baudrate, 3000000u);
    EXPECT_EQ(zqe_appl_cfg.lpm, 1);
    EXPECT_EQ(parse({"-hp", "/dev/pts/9", "-pf", std::string(200, 'p'), "-hclk", "26000000", "onrestart"}),
              0);
    EXPECT_STREQ(userial_dev, "/dev/pts/9");
    EXPECT_EQ(strlen(zqe_appl_cfg.patch_file), 127u);
    EXPECT_EQ(zqe_appl_cfg.uart_clock, 26000000u);
    EXPECT_EQ(parse({"-snk", "0a1b2c3d4e5f", "onrestart"}), 0);
    EXPECT_EQ(zqe_appl_cfg.sink_bdaddr[0], 0x0A);
    EXPECT_EQ(zqe_appl_cfg.sink_bdaddr[5], 0x5F);
}

TEST_F(Cmdline, NiceIncrement) {
    EXPECT_EQ(parse({"-nice", "25", "onrestart"}), 0);
    EXPECT_EQ(zqe_main_nice_increment(nice_), -5);
    EXPECT_EQ(parse({"-nice", "-19", "onrestart"}), 0);
    EXPECT_EQ(zqe_main_nice_increment(nice_), -19);
}

TEST_F(Cmdline, HardwareTunnel) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse({"-hwtun", "192.168.0.5", "-hwtport", "4000", "onrestart"}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(userial_dev, "hwtun");
    EXPECT_STREQ(bthwtun_addr, "192.168.0.5");
    EXPECT_EQ(out, "bthwtun_port : 4000\n");
}

TEST_F(Cmdline, Errors) {
    struct {
        std::vector<std::string> args;
        const char* bad;
        int idx;
    } cases[] = {
        {{"-hb", "3000000", "extra"}, "-hb", 1},
        {{"-pa", "1"}, "-pa", 1},
        {{"-hp"}, "-hp", 1},
        {{"start"}, "start", 1},
        {{"-lpm", "1", "-zz", "2", "onrestart"}, "-zz", 3},
    };
    for (auto& c : cases) {
        EXPECT_EQ(parse(c.args), -1) << c.bad;
        ASSERT_NE(bad_, nullptr);
        EXPECT_STREQ(bad_, c.bad);
        EXPECT_EQ(idx_, c.idx);
    }
}

TEST(Exceptions, PrefixLists) {
    const UINT8 a[6] = {0x00, 0x0E, 0x9F, 1, 2, 3};
    const UINT8 b[6] = {0x00, 0x1D, 0x82, 1, 2, 3};
    const UINT8 c[6] = {0x00, 0x1D, 0x83, 1, 2, 3};
    EXPECT_TRUE(zqe_main_auth_write_exception(a));
    EXPECT_FALSE(zqe_main_auth_write_exception(b));
    EXPECT_TRUE(zqe_main_slave_exception(a));
    EXPECT_TRUE(zqe_main_slave_exception(b));
    EXPECT_FALSE(zqe_main_slave_exception(c));
}

// The layers' inits, in the start-up order, route every timer type their layers start to
// their own handlers: a probe finds each type taken (a layer that forgot would leave it free,
// and its timers would be dropped).
TEST(StartUp, TheLayersInitsRouteEveryTimerTypeTheyUse) {
    GKI_init();
    ZQE_Init();
    btm_init();
    l2c_init();
    amp_init();
    sdp_init();
    RFCOMM_Init();
    tBTU_TIMER_CALLBACK* probe = [](tGKI_TIMER_LIST_ENTRY*) {};
    const UINT16 types[] = {BTU_TTYPE_BTM_DEV_CTL, BTU_TTYPE_L2CAP_LINK,    BTU_TTYPE_L2CAP_CHNL,
                            BTU_TTYPE_L2CAP_HOLD,  BTU_TTYPE_SDP,           BTU_TTYPE_BTM_DISC,
                            BTU_TTYPE_BTM_ACL,     BTU_TTYPE_BTM_RMT_NAME,  BTU_TTYPE_RFCOMM_MFC,
                            BTU_TTYPE_RFCOMM_PORT, BTU_TTYPE_L2CAP_FCR_ACK, BTU_TTYPE_L2CAP_INFO,
                            BTU_TTYPE_BTM_AMP,     BTU_TTYPE_AMP_FIRST,     BTU_TTYPE_AMP_LAST};
    for (UINT16 t : types) EXPECT_FALSE(btu_route_timer_types(t, t, FALSE, probe)) << "type " << t;
    for (UINT16 t : {BTU_TTYPE_L2CAP_CHNL, BTU_TTYPE_L2CAP_FCR_ACK})
        EXPECT_FALSE(btu_route_timer_types(t, t, TRUE, probe)) << "quick type " << t;
    // BTU's own general entries stay free for the layers' per-entry registrations
    EXPECT_TRUE(btu_route_timer_types(100, 100, FALSE, probe));
    GKI_init();
}

}  // namespace
