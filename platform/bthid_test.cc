// The emulated HID bridge node: descriptors and reports as the input core decodes them,
// the bridge's checks, and the record a test reads, also from several threads at once.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// USB HID 1.11 appendix B.1: the boot keyboard.
const Bytes kBootKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                             0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
                             0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
                             0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
                             0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
// Appendix B.2: the boot mouse, with a wheel byte after X and Y.
const Bytes kBootMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
                          0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                          0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09,
                          0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};

// A keyboard (report id 1) and a mouse (report id 2) in one device.
Bytes composite() {
    Bytes d;
    Bytes kb = kBootKeyboard, ms = kBootMouse;
    kb.insert(kb.begin() + 6, {0x85, 0x01});
    ms.insert(ms.begin() + 6, {0x85, 0x02});
    d = kb;
    d.insert(d.end(), ms.begin(), ms.end());
    return d;
}

std::string node() {
    static std::string p = [] {
        std::string tmpl = ::testing::TempDir() + "bthid_test.XXXXXX";
        std::string d = mkdtemp(tmpl.data());
        return d + "/dev/bthid";
    }();
    return p;
}

std::string hex(const Bytes& b) {
    std::string s;
    char x[3];
    for (uint8_t c : b) snprintf(x, sizeof x, "%02x", c), s += x;
    return s;
}

// Record lines without their time stamps.
std::vector<std::string> record() {
    std::ifstream in(node() + ".rec");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

// The "event" lines of one device, as "type code value".
std::vector<std::string> events(unsigned dev) {
    std::vector<std::string> out;
    std::string head = "event " + std::to_string(dev) + " ";
    for (const std::string& l : record())
        if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size()));
    return out;
}

std::string ev(int type, int code, int value) {
    return std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value);
}

int set_dscp(int fd, const Bytes& d) {
    platform_dev_bthid_dscp rec{};
    rec.len = (uint32_t)d.size();
    if (!d.empty()) memcpy(rec.data, d.data(), std::min(d.size(), sizeof rec.data));
    return platform_dev_ioctl(fd, PLATFORM_DEV_BTHID_SET_DSCP, &rec);
}

ssize_t put(int fd, const Bytes& r) {
    return platform_dev_write(fd, r.data(), r.size());
}

// Boot keyboard usage and shift for the characters of the typing test, from the usage
// tables (letters 0x04.., comma 0x36, space 0x2C).
struct Typed {
    uint8_t usage;
    bool shift;
};
Typed usage_for(char c) {
    if (c >= 'a' && c <= 'z') return {(uint8_t)(0x04 + c - 'a'), false};
    if (c >= 'A' && c <= 'Z') return {(uint8_t)(0x04 + c - 'A'), true};
    if (c == ',') return {0x36, false};
    return {0x2C, false};
}
int key_for(char c) {
    switch (c) {
        case 'H':
        case 'h':
            return KEY_H;
        case 'e':
            return KEY_E;
        case 'l':
            return KEY_L;
        case 'o':
            return KEY_O;
        case ',':
            return KEY_COMMA;
        case ' ':
            return KEY_SPACE;
        case 'W':
            return KEY_W;
        case 'r':
            return KEY_R;
        case 'd':
            return KEY_D;
        default:
            return -1;
    }
}

class Bthid : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(platform_dev_make_bthid(node().c_str()), 0); }
    unsigned dev_of_last_open() {
        unsigned dev = 0;
        for (const std::string& l : record())
            if (l.rfind("open ", 0) == 0) dev = (unsigned)atoi(l.c_str() + 5);
        return dev;
    }
    // An open with the descriptor handed over: the file (-1 when either fails) and its number.
    int open_device(const Bytes& dscp, unsigned* dev) {
        int fd = platform_dev_open(node().c_str(), O_RDWR, 0);
        if (fd < 0) return -1;
        *dev = dev_of_last_open();
        if (set_dscp(fd, dscp) == 0) return fd;
        platform_dev_close(fd);
        return -1;
    }
};

// A device of the decoding tests: its descriptor and the report id its reports start with.
struct DeviceCase {
    const char* name;
    Bytes dscp;
    Bytes prefix;
};

TEST_F(Bthid, TypingHelloWorldGivesKeysWithShift) {
    const DeviceCase cases[] = {{"boot keyboard", kBootKeyboard, {}},
                                {"composite keyboard", composite(), {0x01}}};
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned dev = 0;
        int fd = open_device(c.dscp, &dev);
        ASSERT_GE(fd, 0);
        std::vector<std::string> want;
        for (char ch : std::string("Hello, World")) {
            Typed t = usage_for(ch);
            Bytes down = c.prefix, up = c.prefix;
            Bytes body = {(uint8_t)(t.shift ? 0x02 : 0x00), 0, t.usage, 0, 0, 0, 0, 0};
            down.insert(down.end(), body.begin(), body.end());
            up.insert(up.end(), 8, 0);
            ASSERT_EQ(put(fd, down), (ssize_t)down.size());
            ASSERT_EQ(put(fd, up), (ssize_t)up.size());
            if (t.shift) want.push_back(ev(EV_KEY, KEY_LEFTSHIFT, 1));
            want.push_back(ev(EV_KEY, key_for(ch), 1));
            want.push_back(ev(EV_SYN, SYN_REPORT, 0));
            if (t.shift) want.push_back(ev(EV_KEY, KEY_LEFTSHIFT, 0));
            want.push_back(ev(EV_KEY, key_for(ch), 0));
            want.push_back(ev(EV_SYN, SYN_REPORT, 0));
        }
        EXPECT_EQ(events(dev), want);
        EXPECT_EQ(platform_dev_close(fd), 0);
        std::vector<std::string> rec = record();
        EXPECT_EQ(rec.back(), "close " + std::to_string(dev));
        std::string dline =
            "descriptor " + std::to_string(dev) + " " + std::to_string(c.dscp.size()) + " " + hex(c.dscp);
        EXPECT_NE(std::find(rec.begin(), rec.end(), dline), rec.end());
    }
}

TEST_F(Bthid, KeyArrayPressesAndReleasesAsKeysComeAndGo) {
    unsigned dev = 0;
    int fd = open_device(kBootKeyboard, &dev);
    ASSERT_GE(fd, 0);
    put(fd, {0x00, 0, 0x04, 0, 0, 0, 0, 0});                 // a
    put(fd, {0x00, 0, 0x04, 0x05, 0, 0, 0, 0});              // a b
    put(fd, {0x00, 0, 0x05, 0, 0, 0, 0, 0});                 // b (a moved out)
    put(fd, {0x00, 0, 0x05, 0, 0, 0, 0, 0});                 // the same: nothing
    put(fd, {0x11, 0, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});  // rollover: keys unchanged, ctrls move
    put(fd, {0x00, 0, 0x28});                                // short: the rest reads as zeros
    put(fd, {0x00, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(events(dev), (std::vector<std::string>{
                               ev(EV_KEY, KEY_A, 1), ev(EV_SYN, 0, 0), ev(EV_KEY, KEY_B, 1), ev(EV_SYN, 0, 0),
                               ev(EV_KEY, KEY_A, 0), ev(EV_SYN, 0, 0), ev(EV_KEY, KEY_LEFTCTRL, 1),
                               ev(EV_KEY, KEY_RIGHTCTRL, 1), ev(EV_SYN, 0, 0), ev(EV_KEY, KEY_LEFTCTRL, 0),
                               ev(EV_KEY, KEY_RIGHTCTRL, 0), ev(EV_KEY, KEY_B, 0), ev(EV_KEY, KEY_ENTER, 1),
                               ev(EV_SYN, 0, 0), ev(EV_KEY, KEY_ENTER, 0), ev(EV_SYN, 0, 0)}));
    platform_dev_close(fd);
}

TEST_F(Bthid, MouseButtonsAndRelativeMotion) {
    const DeviceCase cases[] = {{"boot mouse", kBootMouse, {}}, {"composite mouse", composite(), {0x02}}};
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned dev = 0;
        int fd = open_device(c.dscp, &dev);
        ASSERT_GE(fd, 0);
        std::vector<Bytes> reports = {
            {0x01, 0xFB, 0x03, 0x00}, {0x05, 0x00, 0x00, 0xFF}, {0x00, 0x7F, 0x81, 0x01}};
        for (Bytes r : reports) {
            r.insert(r.begin(), c.prefix.begin(), c.prefix.end());
            ASSERT_EQ(put(fd, r), (ssize_t)r.size());
        }
        EXPECT_EQ(events(dev),
                  (std::vector<std::string>{
                      ev(EV_KEY, BTN_LEFT, 1), ev(EV_REL, REL_X, -5), ev(EV_REL, REL_Y, 3), ev(EV_SYN, 0, 0),
                      ev(EV_KEY, BTN_MIDDLE, 1), ev(EV_REL, REL_WHEEL, -1), ev(EV_SYN, 0, 0),
                      ev(EV_KEY, BTN_LEFT, 0), ev(EV_KEY, BTN_MIDDLE, 0), ev(EV_REL, REL_X, 127),
                      ev(EV_REL, REL_Y, -127), ev(EV_REL, REL_WHEEL, 1), ev(EV_SYN, 0, 0)}));
        platform_dev_close(fd);
    }
}

TEST_F(Bthid, CompositeReportIdsSelectTheirOwnFields) {
    unsigned dev = 0;
    int fd = open_device(composite(), &dev);
    ASSERT_GE(fd, 0);
    put(fd, {0x02, 0x02, 0x01, 0x00, 0x00});           // right button, 1 right
    put(fd, {0x03, 0x02, 0x00, 0x04});                 // no such report: recorded, no events
    put(fd, {0x01, 0x20, 0x00, 0x1E, 0, 0, 0, 0, 0});  // right shift + 1
    EXPECT_EQ(events(dev), (std::vector<std::string>{ev(EV_KEY, BTN_RIGHT, 1), ev(EV_REL, REL_X, 1),
                                                     ev(EV_SYN, 0, 0), ev(EV_KEY, KEY_RIGHTSHIFT, 1),
                                                     ev(EV_KEY, KEY_1, 1), ev(EV_SYN, 0, 0)}));
    std::vector<std::string> rec = record();
    EXPECT_NE(std::find(rec.begin(), rec.end(), "report " + std::to_string(dev) + " 03020004"), rec.end());
    platform_dev_close(fd);
}

TEST_F(Bthid, RefusesWhatTheBridgeRefuses) {
    int fd = platform_dev_open(node().c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    unsigned dev = dev_of_last_open();
    std::string d = std::to_string(dev);
    // a report before the descriptor is recorded and decoded to nothing
    EXPECT_EQ(put(fd, {0x00, 0x00, 0x04, 0, 0, 0, 0, 0}), 8);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_BTHID_SET_DSCP, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(platform_dev_ioctl(fd, 2, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    platform_dev_bthid_dscp big{};
    big.len = 1021;
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_BTHID_SET_DSCP, &big), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(set_dscp(fd, {}), -1);
    EXPECT_EQ(errno, EINVAL);
    struct Bad {
        const char* name;
        Bytes dscp;
    } bad[] = {
        {"unbalanced collection", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"end without collection", {0xC0}},
        {"truncated item", {0x05, 0x01, 0x09}},
        {"report id 0", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"pop without push", {0xB4}},
        {"no input report", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0}},
        {"report size above 256", {0x76, 0x01, 0x01, 0x95, 0x01, 0x81, 0x02}},
        {"huge usage range", {0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(set_dscp(fd, b.dscp), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    ASSERT_EQ(set_dscp(fd, kBootKeyboard), 0);
    EXPECT_EQ(set_dscp(fd, kBootMouse), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(platform_dev_write(fd, "", 0), -1);
    EXPECT_EQ(errno, EINVAL);
    Bytes huge(16385, 0);
    EXPECT_EQ(put(fd, huge), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform_dev_close(fd), 0);
    std::vector<std::string> rec = record();
    EXPECT_TRUE(events(dev).empty());
    EXPECT_NE(std::find(rec.begin(), rec.end(), "report " + d + " 0000040000000000"), rec.end());
    EXPECT_NE(std::find(rec.begin(), rec.end(), "descriptor-refused " + d + " 1021 "), rec.end());
    EXPECT_NE(std::find(rec.begin(), rec.end(), "descriptor-refused " + d + " 1 c0"), rec.end());
    EXPECT_NE(std::find(rec.begin(), rec.end(), "descriptor " + d + " 63 " + hex(kBootKeyboard)), rec.end());
}

TEST_F(Bthid, DevicesOnSeveralThreadsKeepTheirOwnState) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            int fd = platform_dev_open(node().c_str(), O_RDWR, 0);
            if (fd < 0) return;
            set_dscp(fd, kBootKeyboard);
            for (int i = 0; i < 25; i++) {
                put(fd, {0x00, 0, (uint8_t)(0x04 + t), 0, 0, 0, 0, 0});
                put(fd, {0x00, 0, 0, 0, 0, 0, 0, 0});
            }
            platform_dev_close(fd);
        });
    }
    for (auto& th : threads) th.join();
    std::ifstream in(node() + ".rec");
    std::string line;
    unsigned long long last = 0;
    std::map<std::string, int> per_dev_keys;
    int opens = 0, closes = 0;
    while (std::getline(in, line)) {
        unsigned long long ns = strtoull(line.c_str(), nullptr, 10);
        EXPECT_GE(ns, last) << line;
        last = ns;
        std::istringstream s(line);
        std::string t, kind, dev;
        int type = -1;
        s >> t >> kind >> dev >> type;
        if (kind == "event" && type == EV_KEY) per_dev_keys[dev]++;
        opens += kind == "open";
        closes += kind == "close";
    }
    EXPECT_EQ(opens, 4);
    EXPECT_EQ(closes, 4);
    ASSERT_EQ(per_dev_keys.size(), 4u);
    for (auto& [dev, n] : per_dev_keys) EXPECT_EQ(n, 50) << dev;
}

}  // namespace
