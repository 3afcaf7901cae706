// The test entry's command lines, run as the stack task would run them.
#include "btm_test_util.h"

namespace {

class TestEntry : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        btu_cb.cmd_ctrl[0].credits = 50;
        credits_ = 50;
    }
};

TEST_F(TestEntry, LinesBecomeDeviceManagerCalls) {
    gki_test::LogCapture log;
    btm_test_entry_exec("inquiry 4 0");
    EXPECT_EQ(std::vector<UINT16>{HCI_SET_EVENT_FILTER}, ops());
    EXPECT_TRUE(log.has("vmkd-test: inquiry -> 1"));
    btm_test_entry_exec("page 00:1b:dc:00:00:07");
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(HCI_CREATE_CONNECTION, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{0x07, 0, 0, 0xDC, 0x1B, 0x00}),
              std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 6));
    event({0x03, 11, 0, 0x21, 0x00, 0x07, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
    btm_test_entry_exec("link 00:1b:dc:00:00:07");
    EXPECT_TRUE(log.has("vmkd-test: link up handle 0x0021 role 0"));
    btm_test_entry_exec("pm-register");
    EXPECT_TRUE(log.has("vmkd-test: pm id 0"));
    struct {
        const char* line;
        const char* want;
    } bad[] = {
        {"page 00:1b", "vmkd-test: page: not understood"},
        {"warp 9", "vmkd-test: warp: not understood"},
        {"pm 0 00:1b:dc:00:00:07 2", "vmkd-test: pm: not understood"},
    };
    for (auto& b : bad) {
        btm_test_entry_exec(b.line);
        EXPECT_TRUE(log.has(b.want)) << b.line;
    }
    btm_test_entry_exec("");  // blank lines are ignored
}

}  // namespace
