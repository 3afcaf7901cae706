// The simulated uinput node: the kernel's checks and the record of what reached the input
// core, also from several threads at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices.h"
#include "platform/platform.h"

namespace {

// Drives the simulated uinput node through open, description, ioctls, event writes and close, then
// checks the text record kept beside the node. The structs give the byte layout of the writes, so
// their sizes and field order matter. A device must be described and then created before it
// accepts events, and its bits are set before the create. The fixture prepares the node before
// each test, and all tests share one path.
struct UserDev {
    char name[80];
    uint16_t bustype, vendor, product, version;
    uint32_t ff_effects_max;
    int32_t absmax[64], absmin[64], absfuzz[64], absflat[64];
};
// Sent whole in one write. The tests leave time at zero, since the record's own leading number is
// what they check for order.
struct Event {
    struct timeval time;
    uint16_t type, code;
    int32_t value;
};

std::string node() {
    // The lambda runs once, so later calls return the same temporary directory instead of making a
    // new one. mkdtemp fills in the X's in place.
    static std::string p = [] {
        std::string tmpl = ::testing::TempDir() + "uinput_test.XXXXXX";
        std::string d = mkdtemp(tmpl.data());
        return d + "/dev/uinput";
    }();
    return p;
}

// Drops the number in front of each line, which differs between runs: "123 event 1 200 1" becomes
// "event 1 200 1".
std::vector<std::string> record_kinds() {
    std::ifstream in(node() + ".rec");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

ssize_t send(int fd, uint16_t type, uint16_t code, int32_t value) {
    Event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return platform_dev_write(fd, &e, sizeof e);
}

int describe(int fd, const char* name, uint16_t bus) {
    UserDev u{};
    snprintf(u.name, sizeof u.name, "%s", name);
    u.bustype = bus;
    return (int)platform_dev_write(fd, &u, sizeof u);
}

class Uinput : public ::testing::Test {
  protected:
    // Because the path is shared, the exact comparisons in the tests need the record to start
    // empty here.
    void SetUp() override { ASSERT_EQ(platform_dev_make_uinput(node().c_str()), 0); }
};

TEST_F(Uinput, RecordsCreateEventsAndDestroyAsTheKernelAcceptsThem) {
    int fd = platform_dev_open(node().c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // nothing before the description and the create
    EXPECT_EQ(send(fd, 1, 200, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_DEV_CREATE, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_DEV_DESTROY, nullptr), -1);
    ASSERT_EQ(describe(fd, "AVRCP", 5), (int)sizeof(UserDev));
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_EVBIT, (void*)1), 0);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_EVBIT, (void*)0), 0);
    // 0x20 and, below, 0x300 lie just past the kernel's highest event type, 0x1f, and key code,
    // 0x2ff, so both are refused.
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_EVBIT, (void*)0x20), -1);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_KEYBIT, (void*)200), 0);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_KEYBIT, (void*)0x300), -1);
    EXPECT_EQ(platform_dev_ioctl(fd, 0x1234, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_DEV_CREATE, nullptr), 0);
    // no bits after the create, and a half record is refused
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_KEYBIT, (void*)166), -1);
    Event e{};
    // One byte less than a whole event must fail rather than be taken in part.
    EXPECT_EQ(platform_dev_write(fd, &e, sizeof e - 1), -1);
    // A full-size result means that the write was accepted, not that the event got through. Four
    // events are written here, but only the two whose type and code were enabled appear in the
    // record.
    EXPECT_EQ(send(fd, 1, 200, 1), (ssize_t)sizeof(Event));
    EXPECT_EQ(send(fd, 0, 0, 0), (ssize_t)sizeof(Event));
    EXPECT_EQ(send(fd, 1, 166, 1), (ssize_t)sizeof(Event));  // no key bit: dropped
    EXPECT_EQ(send(fd, 2, 0, 1), (ssize_t)sizeof(Event));    // type not enabled: dropped
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_DEV_DESTROY, nullptr), 0);
    EXPECT_EQ(platform_dev_close(fd), 0);
    EXPECT_EQ(record_kinds(), (std::vector<std::string>{"create bus=5 name=AVRCP", "event 1 200 1",
                                                        "event 0 0 0", "destroy"}));
}

TEST_F(Uinput, ClosingACreatedDeviceDestroysIt) {
    int fd = platform_dev_open(node().c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(describe(fd, "AVRCP", 5), (int)sizeof(UserDev));
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_UI_DEV_CREATE, nullptr), 0);
    // No destroy request is sent, so the "destroy" line expected below can come only from the
    // close.
    EXPECT_EQ(platform_dev_close(fd), 0);
    EXPECT_EQ(record_kinds(), (std::vector<std::string>{"create bus=5 name=AVRCP", "destroy"}));
}

TEST_F(Uinput, TimesAreMonotonicAcrossThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value, because the loop changes it while the threads run. Each thread
        // has its own descriptor and key code, 100 to 103, but all write to one record.
        threads.emplace_back([t] {
            int fd = platform_dev_open(node().c_str(), O_RDWR, 0);
            // A thread that can't open the node just ends; the totals below then fail the test.
            if (fd < 0) return;
            describe(fd, "AVRCP", 5);
            platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_EVBIT, (void*)1);
            platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_KEYBIT, (void*)(uintptr_t)(100 + t));
            platform_dev_ioctl(fd, PLATFORM_DEV_UI_DEV_CREATE, nullptr);
            for (int i = 0; i < 50; i++) send(fd, 1, (uint16_t)(100 + t), i & 1);
            platform_dev_close(fd);
        });
    }
    for (auto& th : threads) th.join();
    std::ifstream in(node() + ".rec");
    std::string line;
    unsigned long long last = 0;
    int events = 0, creates = 0, destroys = 0;
    while (std::getline(in, line)) {
        // strtoull stops at the first space, so it reads just the leading number.
        unsigned long long ns = strtoull(line.c_str(), nullptr, 10);
        // Equal times are allowed, since two threads may record within one clock step.
        EXPECT_GE(ns, last) << line;
        last = ns;
        if (line.find(" event 1 ") != std::string::npos) events++;
        if (line.find(" create ") != std::string::npos) creates++;
        if (line.find(" destroy") != std::string::npos) destroys++;
    }
    // Four threads with 50 key events each give 200, so no line may be lost or merged when writes
    // overlap.
    EXPECT_EQ(events, 200);
    EXPECT_EQ(creates, 4);
    EXPECT_EQ(destroys, 4);
}

}  // namespace
