// The HID host call-outs against the platform's emulated HID bridge node: a device's file
// opened, its descriptor handed over once (a too long one not at all), reports written
// and decoded into key events, the file closed; four devices at most.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bta_hh_co.h"
#include "gki_test_env.h"
#include "platform/devices.h"

namespace {
typedef std::vector<UINT8> Bytes;

// a boot-protocol keyboard's report descriptor: modifiers, a reserved byte, six key codes, LEDs
const Bytes kBootKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                             0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
                             0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
                             0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
                             0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

std::string node() {
    return gki_test::root() + "/dev/bthid";
}

std::vector<std::string> record() {
    std::ifstream in(node() + ".rec");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

// a record line of a kind ("open", "report", ...) whose words after the device number are
// rest (the device numbers count the opens of the whole process)
bool has(const std::vector<std::string>& r, const std::string& kind, const std::string& rest = "") {
    for (auto& l : r) {
        if (l.rfind(kind + " ", 0) != 0) continue;
        size_t sp = l.find(' ', kind.size() + 1);
        std::string after = sp == std::string::npos ? "" : l.substr(sp + 1);
        if (rest.empty() || after.rfind(rest, 0) == 0) return true;
    }
    return false;
}

class HhCoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bta_hh_co_reset();
        ASSERT_EQ(0, platform_dev_make_bthid(node().c_str()));
    }
    void TearDown() override { bta_hh_co_reset(); }
};

TEST_F(HhCoTest, DescriptorReportsAndClose) {
    bta_hh_co_open(3, 0x40, 0x8001, 1);
    tBTAPP_HH_DEV d;
    ASSERT_TRUE(bta_hh_co_find_dev(3, &d));
    EXPECT_GE(d.fd, 0);
    EXPECT_EQ(1u, bta_hh_co_connected_num());
    bta_hh_co_send_dscp(3, (UINT16)kBootKeyboard.size(), kBootKeyboard.data());
    Bytes h = {0x02, 0x00, 0x0B, 0, 0, 0, 0, 0};  // shift h
    Bytes up(8, 0);
    bta_hh_co_data(3, h.data(), (UINT16)h.size(), 0, 0x40, 0, 1);
    bta_hh_co_data(3, up.data(), (UINT16)up.size(), 0, 0x40, 0, 1);
    bta_hh_co_data(9, up.data(), (UINT16)up.size(), 0, 0x40, 0, 1);  // unknown: nothing written
    bta_hh_co_close(3, 1);
    EXPECT_FALSE(bta_hh_co_find_dev(3, &d));
    EXPECT_EQ(0u, bta_hh_co_connected_num());
    auto r = record();
    EXPECT_TRUE(has(r, "open")) << r.size();
    EXPECT_TRUE(has(r, "descriptor", "63 ")) << (r.size() > 1 ? r[1] : "");
    EXPECT_TRUE(has(r, "report", "02000b0000000000"));
    EXPECT_TRUE(has(r, "event", "1 42 1"));  // KEY_LEFTSHIFT down
    EXPECT_TRUE(has(r, "event", "1 35 1"));  // KEY_H down
    EXPECT_TRUE(has(r, "event", "1 35 0"));
    EXPECT_TRUE(has(r, "close"));
    size_t reports = 0;
    for (auto& l : r) reports += l.rfind("report ", 0) == 0;
    EXPECT_EQ(2u, reports);
}

TEST_F(HhCoTest, LongDescriptorIsNotPassedAndAFifthDeviceIsRefused) {
    Bytes big(1021, 0x05);
    bta_hh_co_open(0, 0x40, 0, 1);
    bta_hh_co_send_dscp(0, (UINT16)big.size(), big.data());
    auto r = record();
    EXPECT_FALSE(has(r, "descriptor"));
    // a descriptor the bridge refuses closes the file
    Bytes bad = {0x05};
    bta_hh_co_send_dscp(0, (UINT16)bad.size(), bad.data());
    tBTAPP_HH_DEV d;
    ASSERT_TRUE(bta_hh_co_find_dev(0, &d));
    EXPECT_EQ(-1, d.fd);
    EXPECT_TRUE(has(record(), "close"));
    EXPECT_TRUE(has(record(), "descriptor-refused", "1 05"));
    for (UINT8 h = 1; h < 4; h++) bta_hh_co_open(h, 0x80, 0, 1);
    EXPECT_EQ(4u, bta_hh_co_connected_num());
    bta_hh_co_open(5, 0x80, 0, 1);
    EXPECT_FALSE(bta_hh_co_find_dev(5, &d));
    EXPECT_EQ(4u, bta_hh_co_connected_num());
}

TEST_F(HhCoTest, TheTableIsReadWhileTheStackTaskChangesIt) {
    std::thread reader([] {
        tBTAPP_HH_DEV d;
        for (int i = 0; i < 2000; i++) {
            bta_hh_co_find_dev((UINT8)(i % 4), &d);
            EXPECT_LE(bta_hh_co_connected_num(), 4u);
        }
    });
    for (int i = 0; i < 200; i++) {
        bta_hh_co_open((UINT8)(i % 4), 0x40, 0, 1);
        bta_hh_co_close((UINT8)(i % 4), 1);
    }
    reader.join();
    EXPECT_EQ(0u, bta_hh_co_connected_num());
}
}  // namespace
