// The emulated serial-port driver: nodes, the terminal side, the modem-line FIFO, the
// notification signal with its descriptor, and the three requests, also from several threads.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/btport.h"

namespace {

// Plays both sides of an emulated port: the daemon's through fd_, and the driver's user through
// the .tty link and the .ctl FIFO. A line written to the FIFO is handled on another thread, so
// tests wait for its effect, either by polling GET_EVENT or through the SIGUSR1 handler, which
// leaves the descriptor in last_fd and a byte in sig_pipe. The pipe, last_fd and the temporary
// directory are shared by the whole process, while the node is made anew for each test. A signal
// is expected only after arm().
std::string dir() {
    static std::string d = [] {
        std::string tmpl = ::testing::TempDir() + "btport_test.XXXXXX";
        return std::string(mkdtemp(tmpl.data()));
    }();
    return d;
}

int sig_pipe[2] = {-1, -1};
std::atomic<int> last_fd{-1};

void on_usr1(int, siginfo_t* si, void*) {
    // Stored before the byte is written, so whoever reads the byte from the pipe finds the
    // matching descriptor here.
    last_fd = si->si_fd;
    // The handler can interrupt any thread between a failed call and its errno check, and write
    // may change errno, for example to EAGAIN on a full pipe.
    int e = errno;
    if (write(sig_pipe[1], "s", 1) < 0) {
    }
    errno = e;
}

class BtPortTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Non-blocking at both ends: an empty pipe ends the drain loop in SetUp and lets
        // wait_signal poll, and a full one cannot stall the handler.
        ASSERT_EQ(pipe2(sig_pipe, O_NONBLOCK | O_CLOEXEC), 0);
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_usr1;
        // SA_SIGINFO supplies si_fd. SA_RESTART resumes interrupted reads and writes, but poll and
        // usleep still return early.
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    }
    void SetUp() override {
        // Naming the node after the test keeps paths apart in the shared directory, where mknod
        // refuses one that exists.
        node_ = dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(platform_btport_mknod(node_.c_str(), 240, 1), 0);
        fd_ = platform_btport_open(node_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd_, 0) << strerror(errno);
        char b[16];
        // Drops bytes left by an earlier test's signals, which wait_signal would otherwise take
        // for new ones.
        while (read(sig_pipe[0], b, sizeof b) > 0) {
        }
    }
    void TearDown() override {
        if (fd_ >= 0) {
            EXPECT_EQ(platform_btport_close(fd_), 0);
        }
    }
    // Owner and signal are set before O_ASYNC, so notifications already go to this process as
    // SIGUSR1 when they are switched on. The flags are read first so that O_ASYNC is added to them
    // and replaces none.
    void arm() {
        ASSERT_EQ(platform_btport_fcntl(fd_, F_SETOWN, getpid()), 0);
        ASSERT_EQ(platform_btport_fcntl(fd_, F_SETSIG, SIGUSR1), 0);
        int fl = platform_btport_fcntl(fd_, F_GETFL, 0);
        ASSERT_GE(fl, 0);
        ASSERT_EQ(platform_btport_fcntl(fd_, F_SETFL, fl | O_ASYNC), 0);
        EXPECT_TRUE(platform_btport_fcntl(fd_, F_GETFL, 0) & O_ASYNC);
    }
    void ctl(const std::string& line) {
        int c = open((node_ + ".ctl").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(c, 0);
        std::string l = line + "\n";
        ASSERT_EQ(write(c, l.data(), l.size()), (ssize_t)l.size());
        close(c);
    }
    // Takes one byte per success, so each call accounts for one signal. With ms 50 it looks five
    // times, 10 ms apart.
    bool wait_signal(int ms) {
        // the signal itself may cut the wait short
        for (int waited = 0; waited < ms; waited += 10) {
            char b;
            if (read(sig_pipe[0], &b, 1) == 1) return true;
            usleep(10000);
        }
        return false;
    }
    // the seam's thread reads the FIFO on its own time: wait for the event itself
    bool wait_event(platform_btport_event* ev) {
        for (int i = 0; i < 500; i++) {
            if (platform_btport_ioctl(fd_, PLATFORM_BTPORT_GET_EVENT, ev) == 0) return true;
            // Only EAGAIN means that nothing is queued yet; another error will not pass with
            // waiting.
            if (errno != EAGAIN) return false;
            usleep(10000);
        }
        return false;
    }
    std::vector<std::string> rec() {
        std::ifstream in(node_ + ".rec");
        std::vector<std::string> out;
        // Cuts the timestamp, which differs between runs: "123 open" becomes "open". A line
        // without a space stays whole, because npos + 1 wraps to 0.
        std::string line;
        while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    std::string node_;
    int fd_ = -1;
};

TEST_F(BtPortTest, NodeIsMadeOnceWithItsNumbersAndMode) {
    struct stat st;
    ASSERT_EQ(stat(node_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(node_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "btport 240 1\n");
    EXPECT_EQ(platform_btport_mknod(node_.c_str(), 240, 0), -1);
    EXPECT_EQ(errno, EEXIST);
    // A fresh path, so the refusal comes from the negative major and not from an existing file.
    EXPECT_EQ(platform_btport_mknod((node_ + "x").c_str(), -1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(BtPortTest, OnlyNodesOpen) {
    struct {
        std::string path, content;
        int err;
    } cases[] = {
        {dir() + "/missing", "", ENOENT},
        {dir() + "/plain", "hello\n", ENODEV},
        {dir() + "/empty", "", ENODEV},
    };
    for (auto& c : cases) {
        // Both "missing" and "empty" have no content; the name decides that only the latter is
        // created.
        if (!c.content.empty() || c.path.find("empty") != std::string::npos) {
            std::ofstream(c.path) << c.content;
        }
        EXPECT_EQ(platform_btport_open(c.path.c_str(), O_RDWR), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
}

TEST_F(BtPortTest, BytesPassBothWaysUnchanged) {
    int user = open((node_ + ".tty").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(user, 0) << strerror(errno);
    std::string all;
    // Every byte value, including the newline and control characters that a terminal not in raw
    // mode would translate or act on.
    for (int i = 0; i < 256; i++) all.push_back((char)i);
    ASSERT_EQ(write(fd_, all.data(), all.size()), (ssize_t)all.size());
    std::string got;
    // The terminal may hand the data over in pieces, so they are gathered until all 256 bytes are
    // in.
    while (got.size() < all.size()) {
        pollfd pf{user, POLLIN, 0};
        ASSERT_EQ(poll(&pf, 1, 5000), 1);
        char b[512];
        ssize_t n = read(user, b, sizeof b);
        ASSERT_GT(n, 0);
        got.append(b, (size_t)n);
    }
    EXPECT_EQ(got, all);
    ASSERT_EQ(write(user, "\r\n\x7e\x7d", 4), 4);
    pollfd pf{fd_, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    char b[8];
    ASSERT_EQ(read(fd_, b, sizeof b), 4);
    EXPECT_EQ(memcmp(b, "\r\n\x7e\x7d", 4), 0);
    close(user);
}

TEST_F(BtPortTest, ModemLinesBecomeNotifications) {
    arm();
    struct {
        const char* line;
        int32_t type;
        uint16_t signals;
    } cases[] = {
        {"lines b", PLATFORM_BTPORT_MODEM_CONTROL, 0x0b},
        {"lines 0", PLATFORM_BTPORT_MODEM_CONTROL, 0},
        {"lines ff", PLATFORM_BTPORT_MODEM_CONTROL, 0x0f},
        {"status", PLATFORM_BTPORT_MODEM_STATUS, 0},
    };
    for (auto& c : cases) {
        ctl(c.line);
        ASSERT_TRUE(wait_signal(5000)) << c.line;
        EXPECT_EQ(last_fd.load(), fd_) << c.line;
        // Starts with values no case expects, so a field left unfilled is noticed.
        platform_btport_event ev{-1, 0xFFFF};
        ASSERT_EQ(platform_btport_ioctl(fd_, PLATFORM_BTPORT_GET_EVENT, &ev), 0) << c.line;
        EXPECT_EQ(ev.type, c.type) << c.line;
        EXPECT_EQ(ev.signals, c.signals) << c.line;
        EXPECT_EQ(platform_btport_ioctl(fd_, PLATFORM_BTPORT_GET_EVENT, &ev), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
}

TEST_F(BtPortTest, NoSignalUntilAsked) {
    ctl("lines 2");
    platform_btport_event ev{};
    ASSERT_TRUE(wait_event(&ev));
    EXPECT_EQ(ev.type, PLATFORM_BTPORT_MODEM_CONTROL);
    EXPECT_EQ(ev.signals, 2);
    EXPECT_FALSE(wait_signal(50));
}

TEST_F(BtPortTest, RequestsAreRecordedAndFailOnDemand) {
    platform_btport_signals s{3, 1};
    ASSERT_EQ(platform_btport_ioctl(fd_, PLATFORM_BTPORT_SET_SIGNALS, &s), 0);
    ctl("fail 1");
    // the failure switch arrives through the seam's thread: a lines event after it is the
    // sign that it has been read
    ctl("lines 1");
    platform_btport_event ev{};
    ASSERT_TRUE(wait_event(&ev));
    s = {3, 0};
    // This request uses up the single failure, so the same one succeeds next.
    EXPECT_EQ(platform_btport_ioctl(fd_, PLATFORM_BTPORT_SET_SIGNALS, &s), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(platform_btport_ioctl(fd_, PLATFORM_BTPORT_SET_SIGNALS, &s), 0);
    platform_btport_answer a{1, 0x1b};
    ASSERT_EQ(platform_btport_ioctl(fd_, PLATFORM_BTPORT_ANSWER, &a), 0);
    EXPECT_EQ(platform_btport_ioctl(fd_, 0x1004, &a), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(platform_btport_ioctl(0, PLATFORM_BTPORT_ANSWER, &a), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The second set_signals appears once though it was sent twice: the failed attempt leaves no
    // line. The status 0x1b is recorded in decimal, as 27.
    std::vector<std::string> want = {"open", "set_signals 3 1", "set_signals 3 0", "answer 1 27"};
    EXPECT_EQ(rec(), want);
}

TEST_F(BtPortTest, CloseRemovesTheUsersSide) {
    ASSERT_EQ(platform_btport_close(fd_), 0);
    // Keeps TearDown from closing the descriptor again.
    fd_ = -1;
    struct stat st;
    // lstat looks at the link itself; stat would also fail on a link left dangling.
    EXPECT_NE(lstat((node_ + ".tty").c_str(), &st), 0);
    EXPECT_NE(lstat((node_ + ".ctl").c_str(), &st), 0);
    EXPECT_EQ(rec().back(), "close");
}

TEST_F(BtPortTest, SeveralThreadsAtOnce) {
    arm();
    std::atomic<int> got{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&] {
            while (!stop) {
                platform_btport_event ev;
                if (platform_btport_ioctl(fd_, PLATFORM_BTPORT_GET_EVENT, &ev) == 0) got++;
                // Makes the readers contend with a second kind of request while events arrive.
                platform_btport_signals s{1, 1};
                platform_btport_ioctl(fd_, PLATFORM_BTPORT_SET_SIGNALS, &s);
            }
        });
    for (int i = 0; i < 50; i++) ctl("lines 2");
    for (int i = 0; i < 500 && got < 50; i++) usleep(10000);
    stop = true;
    for (auto& t : readers) t.join();
    // Exactly 50 means that no event was lost and none was handed to two readers.
    EXPECT_EQ(got.load(), 50);
}

}  // namespace
