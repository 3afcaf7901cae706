// The test entry's command lines, run as the stack task would run them.
#include "stack_test.h"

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

TEST_F(TestEntry, EirLineWritesTheNameAndTheServicesOfTheStacksHelpers) {
    gki_test::LogCapture log;
    btm_cb.devcb.local_features[6] = 0x01; /* extended inquiry response */
    btm_test_entry_exec("eir PHONE-A 111f 110a");
    EXPECT_TRUE(log.has("vmkd-test: eir -> 0"));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0C52, c[0].op);
    ASSERT_EQ(241u, c[0].params.size());
    EXPECT_EQ(1, c[0].params[0]);  // FEC required
    // complete local name, then the complete list of 16-bit services in the helpers' order
    std::vector<UINT8> want = {8, 0x09, 'P', 'H', 'O', 'N', 'E', '-', 'A', 5, 0x03, 0x0A, 0x11, 0x1F, 0x11};
    EXPECT_EQ(want, std::vector<UINT8>(c[0].params.begin() + 1, c[0].params.begin() + 1 + want.size()));
    for (size_t i = 1 + want.size(); i < c[0].params.size(); i++) ASSERT_EQ(0, c[0].params[i]) << i;
    // without services only the name is there
    btm_test_entry_exec("eir X");
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ((std::vector<UINT8>{2, 0x09, 'X', 0, 0}),
              std::vector<UINT8>(c[0].params.begin() + 1, c[0].params.begin() + 6));
    // a controller without EIR refuses
    btm_cb.devcb.local_features[6] = 0;
    btm_test_entry_exec("eir X");
    EXPECT_TRUE(log.has("vmkd-test: eir -> 4"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(TestEntry, SecurityLinesStandInForTheApplication) {
    gki_test::LogCapture log;
    btm_test_entry_exec("sec-app confirm=ask io=1");
    EXPECT_TRUE(log.has("vmkd-test: sec-app -> 0"));
    btm_test_entry_exec("sec-flags 00:1b:dc:00:00:07");
    EXPECT_TRUE(log.has("vmkd-test: sec-flags unknown"));
    // a bonding with the peer of a link: its stored key is deleted, then authentication
    event({0x03, 11, 0, 0x21, 0x00, 0x07, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
    sent();
    btm_test_entry_exec("bond 00:1b:dc:00:00:07");
    EXPECT_TRUE(log.has("vmkd-test: bond -> 1"));
    EXPECT_EQ((std::vector<UINT16>{HCI_DELETE_STORED_LINK_KEY, 0x0411}), ops());
    // the controller asks for a PIN: the application side is asked, the test answers
    event({0x16, 6, 0x07, 0, 0, 0xDC, 0x1B, 0x00});
    EXPECT_EQ(std::vector<UINT16>{0x0419}, ops());  // the name first
    std::vector<UINT8> name = {0x07, 255, 0, 0x07, 0, 0, 0xDC, 0x1B, 0x00, 'K', 'i', 't'};
    name.resize(2 + 255, 0);
    event(name);
    EXPECT_TRUE(log.has("vmkd-test: sec pin-request 00:1b:dc:00:00:07 name [Kit]"));
    btm_test_entry_exec("pin 00:1b:dc:00:00:07 4242");
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x040D, c[0].op);
    for (auto& l : log.lines()) EXPECT_EQ(std::string::npos, l.find("4242")) << l;
    btm_test_entry_exec("bond 00:1b");
    EXPECT_TRUE(log.has("vmkd-test: bond: not understood"));
}

}  // namespace
