#include "platform/platform.h"
#include "platform/devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e.h"

namespace {

// In-process tests share one root, set before the first platform call.
struct InProcessRoot {
    std::string path;
    InProcessRoot() {
        std::string tmpl = ::testing::TempDir() + "platform-test.XXXXXX";
        path = mkdtemp(tmpl.data());
        setenv("PLATFORM_ROOT", path.c_str(), 1);
        unsetenv("PLATFORM_LOG");
        unsetenv("PLATFORM_TIME_SCALE");
        unsetenv("PLATFORM_ON_DEVICE");
    }
    ~InProcessRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
InProcessRoot g_root;

std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Properties, TwoProcessesShareTheStore) {
    e2e::TempRoot root;
    std::string out;
    ASSERT_EQ(e2e::run(root, {SETPROP_BIN, "service.test.a", "hello"}, &out), 0) << out;
    ASSERT_EQ(e2e::run(root, {GETPROP_BIN, "service.test.a"}, &out), 0);
    EXPECT_EQ(out, "hello\n");
    ASSERT_EQ(e2e::run(root, {SETPROP_BIN, "persist.test.b", "kept"}, &out), 0);
    ASSERT_EQ(e2e::run(root, {GETPROP_BIN}, &out), 0);
    EXPECT_NE(out.find("[persist.test.b]: [kept]"), std::string::npos) << out;
    EXPECT_NE(out.find("[service.test.a]: [hello]"), std::string::npos) << out;
    // A different root is a different store.
    e2e::TempRoot other;
    ASSERT_EQ(e2e::run(other, {GETPROP_BIN, "service.test.a", "unset"}, &out), 0);
    EXPECT_EQ(out, "unset\n");
}

TEST(Properties, PersistValuesLiveUnderData) {
    ASSERT_EQ(property_set("persist.test.keep", "1"), 0);
    ASSERT_EQ(property_set("service.test.volatile", "2"), 0);
    EXPECT_EQ(slurp(g_root.path + "/data/property/persist.test.keep"), "1");
    EXPECT_EQ(slurp(g_root.path + "/dev/__properties__/service.test.volatile"), "2");
}

TEST(Properties, LimitsAreRefusedNeverCut) {
    struct Case {
        std::string name, value;
        int expect;
    } cases[] = {
        {std::string(31, 'a'), "v", 0},
        {std::string(32, 'a'), "v", -1},
        {"service.test.v91", std::string(91, 'x'), 0},
        {"service.test.v92", std::string(92, 'x'), -1},
        {"", "v", -1},
        {"bad/name", "v", -1},
        {"../escape", "v", -1},
        {"bad name", "v", -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value.substr(0, 10));
        EXPECT_EQ(property_set(c.name.c_str(), c.value.c_str()), c.expect);
        char v[PROPERTY_VALUE_MAX];
        int n = property_get(c.name.c_str(), v, "none");
        if (c.expect == 0) {
            EXPECT_EQ(std::string(v), c.value);
            EXPECT_EQ(n, (int)c.value.size());
        } else {
            EXPECT_STREQ(v, "none");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(g_root.path + "/escape"));
}

TEST(Properties, GetWithoutDefaultGivesEmpty) {
    char v[PROPERTY_VALUE_MAX] = "junk";
    EXPECT_EQ(property_get("service.test.never", v, nullptr), 0);
    EXPECT_STREQ(v, "");
}

TEST(Properties, ConcurrentSettersNeverTear) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t) {
        writers.emplace_back([t, &stop] {
            std::string v(91, (char)('A' + t));
            while (!stop) property_set("service.test.race", v.c_str());
        });
    }
    std::thread reader([&] {
        while (!stop) {
            char v[PROPERTY_VALUE_MAX];
            int n = property_get("service.test.race", v, nullptr);
            if (n == 0) continue;
            ++reads;
            std::string s(v);
            if (s.size() != 91 || s.find_first_not_of(s[0]) != std::string::npos) ++torn;
        }
    });
    // Half a second of contention at least, and on until the reader got its share.
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500) ||
           (reads < 100 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_GT(reads.load(), 10);
    EXPECT_EQ(torn.load(), 0);
}

TEST(Properties, ConcurrentProcessesNeverTear) {
    e2e::TempRoot root;
    std::vector<std::unique_ptr<e2e::Process>> setters;
    for (int i = 0; i < 20; ++i)
        setters.push_back(std::make_unique<e2e::Process>(
            root, std::vector<std::string>{SETPROP_BIN, "service.test.p", std::string(91, (char)('a' + i))}));
    for (auto& p : setters) {
        int code;
        ASSERT_TRUE(p->wait_exit(std::chrono::seconds(20), &code));
        EXPECT_EQ(code, 0);
    }
    std::string v = root.prop("service.test.p");
    ASSERT_EQ(v.size(), 91u);
    EXPECT_EQ(v.find_first_not_of(v[0]), std::string::npos);
}

TEST(Log, LinesCarryTimePidPriorityAndTag) {
    e2e::TempRoot root;
    e2e::Process p(root, {CHECKUP_BIN});
    int code;
    ASSERT_TRUE(p.wait_exit(std::chrono::seconds(20), &code));
    ASSERT_EQ(code, 0) << p.output();
    auto lines = root.log_lines_with("platform check-up done");
    ASSERT_EQ(lines.size(), 1u);
    std::regex form(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +(\d+) +(\d+) I checkup: platform check-up done$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
    EXPECT_EQ(std::stoi(m[1]), p.pid());
}

TEST(Log, EveryPriorityHasItsLetterAndLinesSplit) {
    struct Seen {
        std::vector<std::string> lines;
    } seen;
    platform_log_set_hook(
        [](int, const char*, const char* line, void* ctx) { static_cast<Seen*>(ctx)->lines.push_back(line); },
        &seen);
    const char letters[] = "VDIWEF";
    for (int prio = ANDROID_LOG_VERBOSE; prio <= ANDROID_LOG_FATAL; ++prio)
        __android_log_print(prio, "tagx", "prio %d", prio);
    __android_log_write(ANDROID_LOG_INFO, "tagx", "first\nsecond\n");
    platform_log_set_hook(nullptr, nullptr);
    ASSERT_EQ(seen.lines.size(), 8u);
    for (int i = 0; i < 6; ++i) {
        std::string want = std::string(" ") + letters[i] + " tagx: prio " + std::to_string(i + 2);
        EXPECT_NE(seen.lines[i].find(want), std::string::npos) << seen.lines[i];
    }
    EXPECT_NE(seen.lines[6].find("I tagx: first"), std::string::npos);
    EXPECT_NE(seen.lines[7].find("I tagx: second"), std::string::npos);
}

TEST(Sockets, AbstractAndReservedServersMeetTheirClients) {
    for (int ns : {ANDROID_SOCKET_NAMESPACE_ABSTRACT, ANDROID_SOCKET_NAMESPACE_RESERVED,
                   ANDROID_SOCKET_NAMESPACE_FILESYSTEM}) {
        SCOPED_TRACE(ns);
        const char* name = ns == ANDROID_SOCKET_NAMESPACE_FILESYSTEM ? "/data/test.sock" : "qntr.test.sock";
        if (ns == ANDROID_SOCKET_NAMESPACE_FILESYSTEM) platform_mkdirs("/data", 0755);
        int srv = socket_local_server(name, ns, SOCK_STREAM);
        ASSERT_GE(srv, 0) << strerror(errno);
        std::thread t([&] {
            int c = socket_local_client(name, ns, SOCK_STREAM);
            ASSERT_GE(c, 0);
            ASSERT_EQ(write(c, "ping", 4), 4);
            close(c);
        });
        int a = accept(srv, nullptr, nullptr);
        ASSERT_GE(a, 0);
        char buf[8] = {};
        EXPECT_EQ(read(a, buf, sizeof buf), 4);
        EXPECT_STREQ(buf, "ping");
        t.join();
        close(a);
        close(srv);
    }
    EXPECT_TRUE(std::filesystem::exists(g_root.path + "/dev/socket/qntr.test.sock"));
}

TEST(Sockets, AbstractNamesOfAnotherRootAreNotSeen) {
    // A server of the same name under the real root is not the one our root reaches.
    int fd = socket(AF_LOCAL, SOCK_STREAM, 0);
    EXPECT_LT(
        socket_local_client_connect(fd, "qntr.nobody.here", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM),
        0);
    close(fd);
}

TEST(Sockets, ControlSocketFromEnvironment) {
    setenv("ANDROID_SOCKET_gpstest", "7", 1);
    EXPECT_EQ(android_get_control_socket("gpstest"), 7);
    setenv("ANDROID_SOCKET_gpstest", "x7", 1);
    EXPECT_EQ(android_get_control_socket("gpstest"), -1);
    EXPECT_EQ(android_get_control_socket("absent"), -1);
}

TEST(Paths, EveryDevicePathIsRooted) {
    char out[4096];
    for (const char* p : {"/data/misc/x", "/system/bin/y", "/etc/z", "/dev/ttyHS0", "/sys/class/rfkill",
                          "/sdcard/a", "/mnt/sdcard", "/cache/recovery/command"}) {
        ASSERT_NE(platform_path(p, out, sizeof out), nullptr);
        EXPECT_EQ(std::string(out), g_root.path + p);
    }
    ASSERT_NE(platform_path("relative/file", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "relative/file");
    char tiny[8];
    EXPECT_EQ(platform_path("/data/long/path", tiny, sizeof tiny), nullptr);
}

TEST(WakeLocks, NamesReachTheKernelFiles) {
    EXPECT_GT(acquire_wake_lock(PARTIAL_WAKE_LOCK, "vmkd_timer"), 0);
    EXPECT_GT(release_wake_lock("vmkd_timer"), 0);
    EXPECT_LT(acquire_wake_lock(PARTIAL_WAKE_LOCK, ""), 0);
    EXPECT_NE(slurp(g_root.path + "/sys/power/wake_lock").find("vmkd_timer\n"), std::string::npos);
    EXPECT_NE(slurp(g_root.path + "/sys/power/wake_unlock").find("vmkd_timer\n"), std::string::npos);
}

TEST(Reboot, RecordedNotPerformed) {
    EXPECT_EQ(platform_on_device(), 0);
    EXPECT_EQ(platform_block_writes_allowed(), 0);
    EXPECT_EQ(platform_reboot("fota_done"), 0);
    EXPECT_NE(slurp(g_root.path + "/data/.platform/reboot").find("reboot fota_done\n"), std::string::npos);
}

TEST(Privileges, DropIsSkippedUnderATestRoot) {
    uid_t before = geteuid();
    gid_t groups[] = {3001};
    EXPECT_EQ(platform_drop_privileges(1002, 1002, groups, 1, 1), 0);
    EXPECT_EQ(geteuid(), before);
}

TEST(Time, ScaleTenRunsSleepsTenTimesFaster) {
    e2e::TempRoot root;
    auto t0 = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_EQ(e2e::run(root, {CHECKUP_BIN}, &out, {{"PLATFORM_TIME_SCALE", "10"}}), 0) << out;
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(a 1000 ms sleep took (\d+) ms)"))) << out;
    long platform_ms = std::stol(m[1]);
    // The check-up sleeps 1000 ms of platform time, 100 ms of real time: the sleep is
    // never short on either clock, the platform clock runs ten times as fast as the real
    // one (never faster), and the whole run ends well before an unscaled sleep could.
    // Only lower bounds hold exactly under load; the upper one leaves 900 ms of slack.
    EXPECT_GE(platform_ms, 1000);
    EXPECT_GE(real.count(), 100);
    EXPECT_LE(platform_ms, 10 * real.count() + 20);
    EXPECT_LT(real.count(), 1000);
}

TEST(Time, ClockAndTimedWaitFollowTheScale) {
    uint64_t a = platform_monotonic_ms();
    platform_sleep_ms(50);
    uint64_t b = platform_monotonic_ms();
    EXPECT_GE(b - a, 50u);
    pthread_cond_t c;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    platform_cond_init(&c);
    pthread_mutex_lock(&m);
    EXPECT_EQ(platform_cond_timedwait_ms(&c, &m, 30), ETIMEDOUT);
    pthread_mutex_unlock(&m);
    EXPECT_GE(platform_monotonic_ms() - b, 30u);
}

// Calls relative to an open folder are counted writes like their path forms, named by the
// folder's path joined to the name; a simulated device is not opened through them.
TEST(DeviceSeam, CallsRelativeToAFolderAreCountedWithTheirPath) {
    std::string tmpl = ::testing::TempDir() + "platform-at.XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    std::string log = dir + ".log";
    setenv("FLASH_SIM_WRITE_LOG", log.c_str(), 1);
    unsetenv("PLATFORM_ON_DEVICE");
    int d = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(d, 0);
    ASSERT_EQ(platform_dev_mkdirat(d, "sub", 0755), 0);
    int fd = platform_dev_openat(d, "sub/f", O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
    ASSERT_GE(fd, 0);
    platform_dev_close(fd);
    ASSERT_EQ(platform_dev_symlinkat("f", d, "sub/l"), 0);
    ASSERT_EQ(platform_dev_renameat(d, "sub/l", d, "sub/m"), 0);
    ASSERT_EQ(platform_dev_fchmodat(d, "sub/f", 0600, 0), 0);
    ASSERT_EQ(platform_dev_unlinkat(d, "sub/m", 0), 0);
    ASSERT_EQ(platform_dev_unlinkat(d, "sub/f", 0), 0);
    ASSERT_EQ(platform_dev_unlinkat(d, "sub", AT_REMOVEDIR), 0);
    std::ofstream(dir + "/dev") << std::string(4096, '\0');
    std::ofstream(dir + "/dev.sim") << "kind qfl\nphy_unit_size 4096\nunit_count 1\npage_msize 4096\n";
    errno = 0;
    EXPECT_EQ(platform_dev_openat(d, "dev", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENODEV);
    close(d);
    unsetenv("FLASH_SIM_WRITE_LOG");
    std::ifstream in(log);
    std::vector<std::string> kinds;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string n, kind, path;
        f >> n >> kind >> path;
        kinds.push_back(kind + " " + path.substr(dir.size()));
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"mkdir /sub", "create /sub/f", "symlink /sub/l", "rename /sub/l",
                                        "chmod /sub/f", "unlink /sub/m", "unlink /sub/f", "rmdir /sub"}));
    std::filesystem::remove_all(dir);
    std::filesystem::remove(log);
}

TEST(Settings, BadSettingsGiveAClearErrorAtStart) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string message;
    } cases[] = {
        {{{"PLATFORM_ROOT", "/nonexistent/root/dir"}},
         "PLATFORM_ROOT \"/nonexistent/root/dir\" does not exist"},
        {{{"PLATFORM_ROOT", "relative"}}, "is not an absolute path"},
        {{{"PLATFORM_TIME_SCALE", "fast"}}, "PLATFORM_TIME_SCALE \"fast\" is not a positive number"},
        {{{"PLATFORM_TIME_SCALE", "-2"}}, "is not a positive number"},
        {{{"PLATFORM_TIME_SCALE", "0"}}, "is not a positive number"},
        {{{"PLATFORM_ON_DEVICE", "1"}}, "PLATFORM_ON_DEVICE=1 needs PLATFORM_ROOT \"/\""},
        {{{"PLATFORM_ON_DEVICE", "yes"}}, "is neither 0 nor 1"},
    };
    e2e::TempRoot root;
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string out;
        int code = e2e::run(root, {GETPROP_BIN, "x"}, &out, c.env);
        EXPECT_EQ(code, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
