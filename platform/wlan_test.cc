// The WLAN seam off the phone: the records it hands to the emulator's socket, byte by byte,
// and how the emulator's answers come back as results and errno.
#include "platform/wlan.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the emulator side of the WLAN calls against a small server in the same process. The global
// root points the platform at a temporary directory, where FarEnd listens at the default socket
// path. A test creates FarEnd first, makes the call, then joins the thread before it reads the
// captured request. The expected bytes are written out by hand, so a change of the record layout
// shows up here.
struct Root {
    std::string path;
    Root() {
        std::string tmpl = ::testing::TempDir() + "wlan-test.XXXXXX";
        path = mkdtemp(tmpl.data());
        setenv("PLATFORM_ROOT", path.c_str(), 1);
        unsetenv("PLATFORM_ON_DEVICE");
        unsetenv("PLATFORM_WLAN_SOCKET");
    }
    ~Root() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
// Built before main starts, so the environment is in place before any test runs.
Root g_root;

// A far end that takes one connection, hands its first message to fn and sends back what
// fn returns (then, for sockets, the extra messages).
class FarEnd {
  public:
    explicit FarEnd(std::function<std::vector<Bytes>(const Bytes&)> fn) {
        path_ = g_root.path + "/dev/wlan_amp";
        std::filesystem::create_directories(g_root.path + "/dev");
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path_.c_str());
        EXPECT_EQ(0, bind(fd_, (struct sockaddr*)&a, sizeof a));
        // Listening starts in the constructor, before the thread does, so a client can connect at
        // once and wait in the queue until accept.
        EXPECT_EQ(0, listen(fd_, 4));
        th_ = std::thread([this, fn] {
            struct pollfd p = {fd_, POLLIN, 0};
            // The limit lets join return after 5 seconds if the test never connects.
            if (poll(&p, 1, 5000) != 1) return;
            int c = accept(fd_, nullptr, nullptr);
            Bytes b(8192);
            ssize_t n = recv(c, b.data(), b.size(), 0);
            b.resize(n > 0 ? (size_t)n : 0);
            // Written by the thread without a lock, so a test may read it only after join.
            got = b;
            for (auto& m : fn(b)) send(c, m.data(), m.size(), MSG_NOSIGNAL);
            // The connection stays open after the last message, so a reader that has emptied the
            // queue sees EAGAIN instead of end of file.
            conn_ = c;
        });
    }
    ~FarEnd() {
        // The thread uses fd_ and sets conn_, so it must have ended before either is closed.
        if (!joined_) th_.join();
        if (conn_ >= 0) close(conn_);
        close(fd_);
        unlink(path_.c_str());
    }
    void join() { th_.join(), joined_ = true; }
    Bytes got;

  private:
    std::string path_;
    int fd_ = -1, conn_ = -1;
    std::thread th_;
    bool joined_ = false;
};

// Builds the answer header as the code under test decodes it. A result of -1 goes out as four 0xFF
// bytes.
Bytes answer(int32_t result, uint32_t err, const Bytes& data = {}) {
    Bytes b;
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)((uint32_t)result >> (8 * i)));
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(err >> (8 * i)));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(WlanSeam, DefaultPathIsUnderTheRootAndTheSettingWins) {
    EXPECT_EQ(g_root.path + "/dev/wlan_amp", platform_wlan_socket_path());
    setenv("PLATFORM_WLAN_SOCKET", "/x/y.sock", 1);
    EXPECT_STREQ("/x/y.sock", platform_wlan_socket_path());
    // Later tests reach FarEnd through the default path, so the setting must not outlive this
    // test.
    unsetenv("PLATFORM_WLAN_SOCKET");
}

TEST(WlanSeam, NoEmulatorFailsWithErrno) {
    // Makes sure that no socket file is there, so connect has nothing to reach.
    unlink((g_root.path + "/dev/wlan_amp").c_str());
    uint8_t b[3] = {1, 2, 3};
    struct platform_wlan_ioc ioc = {3, b, 3, 1, 0, 0, 0x00444944};
    errno = 0;
    EXPECT_EQ(-1, platform_wlan_priv_ioctl("eth0", &ioc));
    EXPECT_TRUE(errno == ENOENT || errno == ECONNREFUSED) << errno;
    EXPECT_EQ(-1, platform_wlan_open_event("eth0", 0x88B5));
}

TEST(WlanSeam, PrivateRequestCarriesTheDriverRecordAndBuffer) {
    FarEnd far([](const Bytes&) { return std::vector<Bytes>{answer(0, 0)}; });
    // A command of 3 parameter bytes behind the 8-byte command tag: 14 bytes.
    const uint8_t buf[14] = {'H', 'C', 'I', '_', 'c', 'm', 'd', 0, 0x03, 0x0C, 0x03, 0xAA, 0xBB, 0xCC};
    struct platform_wlan_ioc ioc = {3, buf, sizeof buf, 1, 0, 0, 0x00444944};
    EXPECT_EQ(0, platform_wlan_priv_ioctl("eth0", &ioc));
    far.join();
    // The operation, 0x89F0 in little-endian order, the 16-byte name and the 28 bytes of driver
    // fields make 49 bytes. The 14 buffer bytes follow, 63 in all. The last field, 0x00444944,
    // appears as 'D', 'I', 'D', 0.
    Bytes want = {1, 0xF0, 0x89, 0,  0, 'e', 't', 'h', '0', 0, 0, 0, 0,
                  0, 0,    0,    0,  0, 0,   0,   0,   3,   0, 0, 0, /* pointer word */ 0,
                  0, 0,    0,    14, 0, 0,   0,   1,   0,   0, 0, 0, 0,
                  0, 0,    0,    0,  0, 0,   'D', 'I', 'D', 0};
    want.insert(want.end(), buf, buf + sizeof buf);
    EXPECT_EQ(want, far.got);
}

TEST(WlanSeam, RefusedRequestGivesTheEmulatorsErrno) {
    FarEnd far([](const Bytes&) { return std::vector<Bytes>{answer(-1, ENETDOWN)}; });
    uint8_t b[1] = {0};
    struct platform_wlan_ioc ioc = {3, b, 1, 1, 0, 0, 0x00444944};
    errno = 0;
    EXPECT_EQ(-1, platform_wlan_priv_ioctl("eth0", &ioc));
    EXPECT_EQ(ENETDOWN, errno);
}

TEST(WlanSeam, DriverNameComesFromTheDriverInformationRecord) {
    FarEnd far([](const Bytes& req) {
        // Skips the operation, the ioctl number and the name, then echoes the record with a driver
        // name put in at offset 4, behind the command word.
        Bytes rec(req.begin() + 1 + 4 + 16, req.end());
        memcpy(rec.data() + 4, "wlfoo", 6);
        return std::vector<Bytes>{answer(0, 0, rec)};
    });
    char drv[8];
    ASSERT_EQ(0, platform_wlan_driver_name("wlan1", drv, sizeof drv));
    EXPECT_STREQ("wlfoo", drv);
    far.join();
    // The record behind the 21-byte prefix is 196 bytes, so the request is 217 bytes long.
    ASSERT_EQ(1u + 4 + 16 + 196, far.got.size());
    EXPECT_EQ(2, far.got[0]);
    EXPECT_EQ(Bytes({0x46, 0x89, 0, 0}), Bytes(far.got.begin() + 1, far.got.begin() + 5));
    EXPECT_EQ(0, memcmp(far.got.data() + 5, "wlan1\0", 6));
    EXPECT_EQ(3, far.got[21]);  // the driver-information command
}

TEST(WlanSeam, IfconfigIsAFixedArgv) {
    FarEnd far([](const Bytes&) { return std::vector<Bytes>{answer(0, 0)}; });
    EXPECT_EQ(0, platform_wlan_ifconfig_up());
    far.join();
    // sizeof counts the literal's own final zero, which stands for the terminator of "up": 1 + 9 +
    // 5 + 3 = 18 bytes.
    const char want[] = "\x04ifconfig\0eth0\0up";
    EXPECT_EQ(Bytes(want, want + sizeof want), far.got);
}

TEST(WlanSeam, EventSocketDeliversFramesThenErrors) {
    Bytes frame(80, 0x11);
    FarEnd far([&frame](const Bytes&) {
        Bytes f{0};
        f.insert(f.end(), frame.begin(), frame.end());
        // The first message answers the open call. The next two are a frame with tag 0 and an
        // error with tag 1 and a little-endian errno.
        return std::vector<Bytes>{answer(0, 0), f, Bytes{1, ENETDOWN, 0, 0, 0}};
    });
    int fd = platform_wlan_open_event("eth0", 0x88B5);
    ASSERT_GE(fd, 0);
    // The join also makes sure that all messages are queued. platform_wlan_recv doesn't wait, so
    // an earlier read could find nothing.
    far.join();
    EXPECT_EQ(Bytes({5, 0xB5, 0x88, 'e', 't', 'h', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), far.got);
    uint8_t buf[64];
    // A frame longer than the buffer is cut, as on a packet socket.
    EXPECT_EQ(64, platform_wlan_recv(fd, buf, sizeof buf));
    EXPECT_EQ(0x11, buf[63]);
    EXPECT_EQ(-1, platform_wlan_recv(fd, buf, sizeof buf));
    EXPECT_EQ(ENETDOWN, errno);
    EXPECT_EQ(-1, platform_wlan_recv(fd, buf, sizeof buf));
    EXPECT_EQ(EAGAIN, errno);
    platform_wlan_close(fd);
}

}  // namespace
