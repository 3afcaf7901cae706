// The framework socket server and the tunnel, driven over real local sockets.
#include "vmk_if_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dtun.h"
#include "platform/platform.h"

namespace {

// Each test process has its own root, so its socket names meet no other test's.
struct Root {
    // Holds the temporary directory for the whole run; the destructor needs the same path to
    // remove it.
    std::string path;
    // Runs during static initialisation, so PLATFORM_ROOT is set before a test body starts.
    // mkdtemp writes the chosen name into its argument, which is why t is a writable array and not
    // a pointer to a literal. The last argument of setenv replaces a value inherited from the
    // caller's environment.
    Root() {
        char t[] = "/tmp/vmkif-test.XXXXXX";
        path = mkdtemp(t);
        setenv("PLATFORM_ROOT", path.c_str(), 1);
    }
    ~Root() {
        // With an error_code a failed removal is reported in ec and ignored here; an exception
        // leaving a destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
} g_root;

// One call of the control handler as the tests later see it. The payload is a copy and stays empty
// for ids whose bytes ctrl_cb does not keep.
struct Event {
    int handle;
    UINT16 id;
    std::vector<UINT8> payload;
};

// Guards the recorded events and data as well as g_method_msg further down: the handlers write
// them on the server's thread while the tests read them on their own.
std::mutex g_mu;
std::vector<Event> g_events;
std::vector<UINT8> g_data;
int g_data_fd = -1;

// The handler is given no length, so the id decides how much is copied: 8 bytes for 0x1163 and
// 0x1164, 4110 for 0x1165. The last is the frame limit of 4112 less the two bytes of the sub
// field.
void ctrl_cb(int handle, UINT16 id, UINT8* p) {
    std::lock_guard<std::mutex> l(g_mu);
    Event e{handle, id, {}};
    if (p && (id == 0x1163 || id == 0x1164)) e.payload.assign(p, p + 8);
    if (id == VMKIF_DATA_CHAN_IND) {
        tVMKIF_DATA_CHAN_IND ind;
        // Copied out instead of cast, because a byte pointer promises no alignment for the struct.
        memcpy(&ind, p, sizeof ind);
        g_data_fd = ind.fd;
    }
    if (id == 0x1165 && p) e.payload.assign(p, p + 4110);
    g_events.push_back(std::move(e));
}

void data_cb(int fd, UINT8* p, int n) {
    std::lock_guard<std::mutex> l(g_mu);
    g_data.insert(g_data.end(), p, p + n);
}

// Polls f about every 5 ms, so the default of 3000 gives 600 tries, and checks once more after the
// last sleep. No lock is held while sleeping; a condition that reads the shared records has to
// take g_mu itself.
template <typename F>
bool wait_until(F f, int ms = 3000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

// Takes g_mu, which is not recursive: a test that already holds the lock must not call this.
size_t count_events(UINT16 id) {
    std::lock_guard<std::mutex> l(g_mu);
    size_t n = 0;
    for (auto& e : g_events) n += e.id == id;
    return n;
}

// Builds a control frame. By default len is the payload plus the two sub bytes, so 8 payload bytes
// give len 10 and 14 bytes in all. len_override changes only the len field, not the number of
// bytes returned.
std::vector<UINT8> frame(UINT16 id, UINT16 sub, const std::vector<UINT8>& payload, int len_override = -1) {
    UINT16 len = len_override >= 0 ? (UINT16)len_override : (UINT16)(payload.size() + 2);
    std::vector<UINT8> f(6 + payload.size());
    // Low byte first in each field: id 0x1163 goes out as 0x63, 0x11.
    const UINT8 hdr[6] = {(UINT8)id,         (UINT8)(id >> 8), (UINT8)len,
                          (UINT8)(len >> 8), (UINT8)sub,       (UINT8)(sub >> 8)};
    for (size_t i = 0; i < 6; ++i) f[i] = hdr[i];
    for (size_t i = 0; i < payload.size(); ++i)
        f[6 + i] = payload[i];  // (GCC 12 misreads an insert of nothing)
    return f;
}

// The framework's end of a control connection. It owns fd and closes it when it goes out of scope,
// and several tests use just that to make a client vanish.
struct Client {
    int fd = -1;
    Client() {
        // The server may not be listening yet, so a failed connect is repeated up to 200 times, 10
        // ms apart. After about two seconds fd stays -1.
        for (int i = 0; i < 200 && fd < 0; ++i) {
            fd = socket_local_client("qntr.bt.vmkif.9000", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    void send(const std::vector<UINT8>& b) {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error;
        // otherwise SIGPIPE would kill the test process. A failed ASSERT leaves only this method,
        // and the calling test runs on.
        ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
    }
    // Reads one frame; empty when the server closed the connection or nothing came in time.
    std::vector<UINT8> read_frame(int ms = 3000) {
        std::vector<UINT8> out(4);
        if (!read_n(out.data(), 4, ms)) return {};
        // len counts the sub field but not the 4-byte header: a registration answer has len 4 and
        // is 8 bytes long.
        UINT16 len = (UINT16)(out[2] | out[3] << 8);
        out.resize(4 + len);
        if (!read_n(out.data() + 4, len, ms)) return {};
        return out;
    }
    // True only at the end of the stream or on a socket error. An unread answer makes it false, so
    // tests read the answer first; MSG_PEEK leaves such bytes for a later read_frame.
    bool closed(int ms = 3000) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char c;
        return recv(fd, &c, 1, MSG_PEEK) <= 0;
    }
    bool read_n(UINT8* p, size_t n, int ms) {
        // A stream socket may deliver fewer bytes than asked for, hence the loop. The time limit
        // starts anew for each piece, so it bounds a silence and not the whole read.
        while (n) {
            pollfd pf = {fd, POLLIN, 0};
            if (poll(&pf, 1, ms) <= 0) return false;
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= (size_t)r;
        }
        return true;
    }
    // Registers and returns the server's result, or 0xFFFF when no 8-byte answer came. The answer
    // carries SUB_CTRL in its sub field, not the subsystem asked for.
    UINT16 reg(UINT16 sub) {
        send(frame(VMKIF_REGISTER_SUBSYS_REQ, sub, {}));
        auto f = read_frame();
        if (f.size() != 8) return 0xFFFF;
        EXPECT_EQ(f[0] | f[1] << 8, VMKIF_REGISTER_SUBSYS_RSP);
        EXPECT_EQ(f[4] | f[5] << 8, SUB_CTRL);
        return (UINT16)(f[6] | f[7] << 8);
    }
};

// Gives each test a freshly started server with SUB_TEST and SUB_DM for one client each and
// SUB_BTS for several. SUB_AV is left without a handler on purpose: RegistrationResults counts on
// it.
struct Server : ::testing::Test {
    void SetUp() override {
        {
            // The inner scope frees the lock before the server starts, since its handlers take the
            // same lock. Clearing first means that no event of the new server is lost.
            std::lock_guard<std::mutex> l(g_mu);
            g_events.clear();
            g_data.clear();
        }
        ASSERT_EQ(VMK_IF_ServerInit(), 0);
        int h;
        ASSERT_EQ(VMK_IF_RegisterSubSystem(&h, SUB_TEST, data_cb, ctrl_cb), 0);
        // The handle of a single-client subsystem is its own number, which is why SUB_TEST can be
        // passed as the handle when a listener is set up.
        EXPECT_EQ(h, SUB_TEST);
        ASSERT_EQ(VMK_IF_RegisterSubSystem(&h, SUB_DM, nullptr, ctrl_cb), 0);
        ASSERT_EQ(VMK_IF_RegisterSubSystemMultiClnt(SUB_BTS, nullptr, ctrl_cb), 0);
    }
    void TearDown() override { EXPECT_EQ(VMK_IF_ServerShutdown(), 0); }
};

TEST_F(Server, RegistrationResults) {
    EXPECT_EQ(VMK_IF_ServerInit(), 6);
    int h;
    EXPECT_EQ(VMK_IF_RegisterSubSystem(&h, SUB_TEST, data_cb, ctrl_cb), 1);  // registered already
    struct {
        UINT16 sub;
        UINT16 want;
    } cases[] = {{SUB_TEST, 0}, {SUB_TEST, 9}, {23, 8}, {SUB_AV, 7}, {SUB_DM, 0}, {SUB_DM, 9}};
    // Keeps every client alive to the end of the test. The second SUB_TEST gets 9 (busy) only
    // because the first still holds the place; 23 is one past the last subsystem, and SUB_AV is a
    // valid number with no handler registered.
    std::vector<std::unique_ptr<Client>> clients;
    for (auto& c : cases) {
        clients.push_back(std::make_unique<Client>());
        EXPECT_EQ(clients.back()->reg(c.sub), c.want) << "sub " << c.sub;
        if (c.want != 0) {
            EXPECT_TRUE(clients.back()->closed());
        }
    }
    Client wrong;
    // A first frame that is not a registration request is answered with a protocol error, and then
    // the connection is closed.
    wrong.send(frame(0x1163, SUB_TEST, {}));
    auto f = wrong.read_frame();
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[6], VMKIF_REG_PROTOCOL_ERROR);
    EXPECT_TRUE(wrong.closed());
}

TEST_F(Server, TenClientsOfAMultiClientSubsystem) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_EQ(clients.back()->reg(SUB_BTS), 0);
    }
    Client eleventh;
    EXPECT_EQ(eleventh.reg(SUB_BTS), VMKIF_REG_BUSY);
    // The handler runs on the server's thread, so the events may trail the answers the clients
    // have already read.
    EXPECT_TRUE(wait_until([] { return count_events(VMKIF_SUBSYSTEM_ATTACHED) == 10; }));
}

TEST_F(Server, OverlongFrameIsCutAndTheNextOneReadIntact) {
    Client c;
    ASSERT_EQ(c.reg(SUB_TEST), 0);
    std::vector<UINT8> big(4111, 0xAB);  // sub + 4111 = 4113 bytes after the header
    // One byte over the limit of 4112: the server has to hand on 4110 payload bytes and skip the
    // last one. If that 0xAB were left in the stream, it would be read as the first byte of the
    // next header.
    c.send(frame(0x1165, SUB_TEST, big, 4113));
    c.send(frame(0x1164, SUB_TEST, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(wait_until([] { return count_events(0x1164) == 1; }));
    std::lock_guard<std::mutex> l(g_mu);
    // Exactly two events: registering for SUB_TEST must not have reported one of its own.
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].id, 0x1165);
    EXPECT_EQ(g_events[0].payload, std::vector<UINT8>(4110, 0xAB));
    EXPECT_EQ(g_events[1].payload, (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(Server, ByteAtATimeAndFramesTooShortForTheirSubField) {
    Client c;
    ASSERT_EQ(c.reg(SUB_TEST), 0);
    // Complete after its four header bytes, with id 0x1164. It must not reach the handler, yet the
    // stream has to stay in step for the frame behind it.
    c.send({0x64, 0x11, 0, 0});  // len 0: no sub field at all
    auto f = frame(0x1163, SUB_TEST, {9, 8, 7, 6, 5, 4, 3, 2});
    for (UINT8 b : f) {
        c.send({b});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(wait_until([] { return count_events(0x1163) == 1; }));
    // Needs no wait of its own: the 0x1163 frame came later on the same connection, so the short
    // one has been dealt with by now.
    EXPECT_EQ(count_events(0x1164), 0u);
}

TEST_F(Server, HalfFramesHoldNobodyAndSilentClientsAreClosed) {
    Client slow;
    ASSERT_EQ(slow.reg(SUB_TEST), 0);
    auto f = frame(0x1163, SUB_TEST, {9, 8, 7, 6, 5, 4, 3, 2});
    // Five bytes are the whole header and the first half of the sub field. The rest has to follow
    // within VMKIF_FRAME_TIME_MS, or the server drops the frame.
    slow.send(std::vector<UINT8>(f.begin(), f.begin() + 5));  // half a frame, then nothing
    Client silent;
    Client half_reg;
    // The id of a registration request and one byte of its len. Bytes alone do not count as
    // registering, so the time limit still applies.
    half_reg.send({0x01, 0x10, 0x02});
    Client dm;
    EXPECT_EQ(dm.reg(SUB_DM), 0);  // served at once beside them
    dm.send(frame(0x1164, SUB_DM, {}));
    EXPECT_TRUE(wait_until([] { return count_events(0x1164) == 1; }));
    // the half frame completes later and is handed on whole
    slow.send(std::vector<UINT8>(f.begin() + 5, f.end()));
    EXPECT_TRUE(wait_until([] { return count_events(0x1163) == 1; }));
    // those that never registered are closed in their time, without an answer
    EXPECT_TRUE(silent.closed(VMKIF_REG_TIME_MS + 3000));
    EXPECT_TRUE(half_reg.closed(VMKIF_REG_TIME_MS + 3000));
    EXPECT_TRUE(silent.read_frame(10).empty());
}

TEST_F(Server, AClosedHolderIsReleasedBeforeTheNextRegistration) {
    for (int i = 0; i < 200; ++i) {
        Client c;
        // The previous client was closed at the end of the last round, just before this one
        // connects. A result of 9 would mean that the server judged the new request before it
        // noticed the close.
        ASSERT_EQ(c.reg(SUB_TEST), 0) << "loop " << i;
        c.send(frame(0x1164, SUB_TEST, {}));  // some bytes still unread when it closes
    }
    // Client 200 could register only after the 199 before it were released; its own detach may
    // still be under way, so 199 is enough.
    EXPECT_TRUE(wait_until([] { return count_events(VMKIF_SUBSYSTEM_DETACHED) >= 199; }));
}

TEST_F(Server, UnregistrationOnlyOfTheCallersOwnSubsystem) {
    Client dm, test;
    ASSERT_EQ(dm.reg(SUB_DM), 0);
    ASSERT_EQ(test.reg(SUB_TEST), 0);
    // The DM client tries to detach the test client's subsystem: refused, both stay.
    dm.send(frame(VMKIF_UNREGISTER_SUBSYS_REQ, SUB_TEST, {}));
    auto f = dm.read_frame();
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[6], VMKIF_UNREG_NOT_REGISTERED);
    // Shows that the refused request did not detach the other client: its frames still reach the
    // handler.
    test.send(frame(0x1164, SUB_TEST, {}));
    EXPECT_TRUE(wait_until([] { return count_events(0x1164) == 1; }));
    // Its own: answered 0 and closed; the slot is free for a new client.
    test.send(frame(VMKIF_UNREGISTER_SUBSYS_REQ, SUB_TEST, {}));
    f = test.read_frame();
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[6], 0);
    EXPECT_TRUE(test.closed());
    Client again;
    EXPECT_EQ(again.reg(SUB_TEST), 0);
}

TEST_F(Server, VanishedClientIsDetachedAndANewOneServed) {
    {
        Client c;
        ASSERT_EQ(c.reg(SUB_TEST), 0);
    }
    // The end of the block closed the socket without an unregister request; the server has to
    // detach the client on seeing the close.
    EXPECT_TRUE(wait_until([] { return count_events(VMKIF_SUBSYSTEM_DETACHED) == 1; }));
    Client c2;
    EXPECT_EQ(c2.reg(SUB_TEST), 0);
    // A client that connects and sends nothing does not stall the others.
    Client silent;
    Client c3;
    EXPECT_EQ(c3.reg(SUB_DM), 0);
}

TEST_F(Server, PeersOfOtherUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // The child has no server thread, as fork copies only the calling thread, but it reaches the
    // parent's server by its socket name. A gtest failure in the child would stay there, so the
    // outcome travels in the exit status: 3 and 4 for a failed set-up, 1 for a peer that was not
    // refused.
    pid_t pid = fork();
    if (pid == 0) {
        if (setuid(65534) != 0) _exit(3);
        Client c;
        if (c.fd < 0) _exit(4);
        c.send(frame(VMKIF_REGISTER_SUBSYS_REQ, SUB_TEST, {}));
        // _exit skips static destructors; a normal exit would run the one of g_root and remove the
        // directory the parent still uses.
        _exit(c.closed() && c.read_frame(100).empty() ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    Client ok;
    EXPECT_EQ(ok.reg(SUB_TEST), 0);
}

TEST_F(Server, DataChannelCarriesBytesBothWays) {
    Client c;
    ASSERT_EQ(c.reg(SUB_TEST), 0);
    ASSERT_EQ(VMK_IF_SetupListener(SUB_TEST, SUB_TEST, 1), 0);
    int d = -1;
    for (int i = 0; i < 100 && d < 0; ++i) {
        d = socket_local_client("qntr.bt.vmkif.9048", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        if (d < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(d, 0);
    // The event carries the server's end of the channel, and ctrl_cb stores it in g_data_fd.
    // VMK_IF_SendData below takes that descriptor, not d.
    ASSERT_TRUE(wait_until([] { return count_events(VMKIF_DATA_CHAN_IND) == 1; }));
    ASSERT_EQ(send(d, "hello", 5, 0), 5);
    ASSERT_TRUE(wait_until([] {
        std::lock_guard<std::mutex> l(g_mu);
        return g_data.size() == 5;
    }));
    EXPECT_EQ(std::string(g_data.begin(), g_data.end()), "hello");
    int fd;
    {
        std::lock_guard<std::mutex> l(g_mu);
        fd = g_data_fd;
    }
    EXPECT_EQ(VMK_IF_SendData(fd, (const UINT8*)"back", 4), 0);
    char buf[8] = {};
    EXPECT_EQ(recv(d, buf, 4, MSG_WAITALL), 4);
    EXPECT_STREQ(buf, "back");
    // One listener gives one channel.
    int d2 = socket_local_client("qntr.bt.vmkif.9048", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    EXPECT_LT(d2, 0);
    close(d);
    EXPECT_TRUE(wait_until([] { return count_events(VMKIF_DATA_CH_DISC_IND) == 1; }));
    // Once the disconnect has been reported the descriptor no longer names a channel, and sending
    // on it gives 1.
    EXPECT_EQ(VMK_IF_SendData(fd, (const UINT8*)"x", 1), 1);
}

// The assembler hands out the same frames however the stream is cut.
TEST(Assembler, FramesWhateverThePieces) {
    std::vector<UINT8> stream;
    auto add = [&](std::vector<UINT8> f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(frame(0x1001, SUB_DTUN, {}));
    add({0x64, 0x11, 0, 0});                                             // len 0: no sub field
    add(frame(0x1165, SUB_TEST, std::vector<UINT8>(4111, 0xAB), 4113));  // one byte over the limit
    add(frame(0x1163, SUB_TEST, {1, 2, 3, 4}));
    // What buf must show: len 0 stays 0, while the overlong frame appears with its len cut from
    // 4113 to 4112.
    struct Want {
        UINT16 id, len;
    } want[] = {{0x1001, 2}, {0x1164, 0}, {0x1165, VMKIF_MAX_PAYLOAD}, {0x1163, 6}};
    // The stream is 4137 bytes long. Small pieces cut through headers, 4096 ends inside the
    // overlong frame, and 100000 offers everything in one feed.
    for (int piece : {1, 2, 3, 5, 7, 4096, 100000}) {
        tVMKIF_RX rx;
        vmkif_rx_reset(&rx);
        std::vector<Want> got;
        UINT8 last_byte = 0;
        size_t off = 0;
        while (off < stream.size()) {
            int n = (int)std::min<size_t>((size_t)piece, stream.size() - off);
            int used = 0;
            // A feed stops at the end of a frame, so one piece may take several calls. Each frame
            // is read from buf before the next feed, which starts a new one.
            while (used < n) {
                BOOLEAN ready = FALSE;
                used += vmkif_rx_feed(&rx, stream.data() + off + used, n - used, &ready);
                if (ready) {
                    got.push_back(
                        {(UINT16)(rx.buf[0] | rx.buf[1] << 8), (UINT16)(rx.buf[2] | rx.buf[3] << 8)});
                    last_byte = rx.buf[rx.have - 1];
                }
            }
            off += (size_t)n;
        }
        ASSERT_EQ(got.size(), 4u) << "piece " << piece;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i].id, want[i].id) << "piece " << piece << " frame " << i;
            EXPECT_EQ(got[i].len, want[i].len) << "piece " << piece << " frame " << i;
        }
        EXPECT_EQ(last_byte, 4) << "piece " << piece;
        EXPECT_FALSE(vmkif_rx_in_frame(&rx));
    }
}

// A frame given up half-way: with its header in, the rest is skipped and the next frame
// read intact; without it, the stream cannot be followed.
TEST(Assembler, AbandonedFrames) {
    tVMKIF_RX rx;
    vmkif_rx_reset(&rx);
    BOOLEAN ready = FALSE;
    auto f1 = frame(0x1163, SUB_TEST, {1, 2, 3, 4, 5, 6, 7, 8});
    auto f2 = frame(0x1164, SUB_TEST, {9});
    // Seven of 14 bytes: header, sub field and one payload byte. The length is known, so
    // abandoning leaves seven bytes to skip, and those open the rest fed below.
    EXPECT_EQ(vmkif_rx_feed(&rx, f1.data(), 7, &ready), 7);
    EXPECT_FALSE(ready);
    EXPECT_TRUE(vmkif_rx_in_frame(&rx));
    EXPECT_TRUE(vmkif_rx_abandon(&rx));
    EXPECT_FALSE(vmkif_rx_in_frame(&rx));
    std::vector<UINT8> rest(f1.begin() + 7, f1.end());
    rest.insert(rest.end(), f2.begin(), f2.end());
    int used = 0, frames = 0;
    while (used < (int)rest.size()) {
        used += vmkif_rx_feed(&rx, rest.data() + used, (int)rest.size() - used, &ready);
        if (ready) {
            ++frames;
            EXPECT_EQ(rx.buf[0] | rx.buf[1] << 8, 0x1164);
            EXPECT_EQ(rx.buf[6], 9);
        }
    }
    EXPECT_EQ(frames, 1);
    vmkif_rx_reset(&rx);
    // Three bytes end in the middle of len, so nobody can tell where the next frame begins and
    // abandon returns FALSE.
    EXPECT_EQ(vmkif_rx_feed(&rx, f1.data(), 3, &ready), 3);
    EXPECT_FALSE(vmkif_rx_abandon(&rx));
}

TEST(Ports, DynamicPortsOfJavaSockets) {
    // Takes the whole range, 9049 to 9112; the next request gets -1 until a port is freed.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(wrp_alloc_dynamicport(SUB_BTS, 7), 9049 + i);
    EXPECT_EQ(wrp_alloc_dynamicport(SUB_BTS, 7), -1);
    wrp_free_dynamicport(SUB_BTS, 9049);
    EXPECT_EQ(wrp_alloc_dynamicport(SUB_BTS, 7), 9049);
    EXPECT_EQ(wrp_alloc_dynamicport(SUB_DM, 7), -1);
    EXPECT_EQ(wrp_getport(SUB_DM, 0), VMKIF_NO_PORT);
    EXPECT_EQ(wrp_getport(SUB_SPP, 3), 9005);
}

std::atomic<int> g_method_calls{0};
std::vector<UINT8> g_method_msg;
// The message carries its own length after the id: with 4 there, 8 bytes are copied. The counter
// goes up only after the message is stored, and it is atomic so that the wait can read it without
// g_mu.
void method_cb(UINT8* msg) {
    std::lock_guard<std::mutex> l(g_mu);
    g_method_msg.assign(msg, msg + 4 + (msg[2] | msg[3] << 8));
    ++g_method_calls;
}

TEST(Tunnel, MethodsReachTheirHandlersAndSignalsTheClient) {
    // This test does not use the fixture: the server is brought up through the tunnel and stopped
    // by the VMK_IF_ServerShutdown near the end.
    dtun_server_start();
    dtun_server_start();  // registers SUB_DTUN once
    // Static, so that unset methods are null and the table outlives the test body, whatever the
    // tunnel does with the pointer.
    static tDTUN_METHOD_TBL tbl;
    // Method ids start at 1, so the entry for an id is at id - 1.
    tbl.method[DTUN_METHOD_DM_SET_NAME - 1] = method_cb;
    dtun_server_register_interface(0, &tbl);
    Client c;
    ASSERT_EQ(c.reg(SUB_DTUN), 0);
    // Wraps a tunnel message (id, length, arguments) in a control frame. tlen puts a false length
    // in the tunnel header while the frame's own len stays right.
    auto call = [&](UINT16 id, std::vector<UINT8> args, int tlen = -1) {
        std::vector<UINT8> m = {(UINT8)id, (UINT8)(id >> 8)};
        UINT16 l = tlen >= 0 ? (UINT16)tlen : (UINT16)args.size();
        m.push_back((UINT8)l);
        m.push_back((UINT8)(l >> 8));
        m.insert(m.end(), args.begin(), args.end());
        c.send(frame(VMKIF_DTUN_METHOD_CALL, SUB_DTUN, m));
    };
    call(0, {});
    call(81, {});
    call(DTUN_SIG_DM_LOCAL_INFO, {});
    call(DTUN_METHOD_DM_SET_NAME, {'a', 'b'}, 5);  // tunnel length disagrees with the frame
    call(DTUN_METHOD_DM_SET_NAME, {'n', 'a', 'm', 'e'});
    // One connection's frames are handled in order: once the last (good) call has arrived,
    // every refused one before it has been judged.
    ASSERT_TRUE(wait_until([] { return g_method_calls.load() >= 1; }));
    EXPECT_EQ(g_method_calls.load(), 1);
    {
        std::lock_guard<std::mutex> l(g_mu);
        EXPECT_EQ(g_method_msg, (std::vector<UINT8>{DTUN_METHOD_DM_SET_NAME, 0, 4, 0, 'n', 'a', 'm', 'e'}));
    }
    // Six bytes: id, length 2 and two arguments. With the header and sub field in front, the
    // client reads 12.
    UINT8 sig[] = {DTUN_SIG_DM_DISCOVERY_STARTED, 0, 2, 0, 0x11, 0x22};
    ASSERT_EQ(dtun_server_send_signal(sig), 0);
    auto f = c.read_frame();
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[0] | f[1] << 8, VMKIF_DTUN_SIGNAL_EVT);
    EXPECT_EQ(f[2] | f[3] << 8, 2 + 4 + 2);
    EXPECT_EQ(f[4] | f[5] << 8, SUB_CTRL);
    EXPECT_EQ(std::vector<UINT8>(f.begin() + 6, f.end()), std::vector<UINT8>(sig, sig + 6));
    EXPECT_EQ(VMK_IF_ServerShutdown(), 0);
    // Without a client a signal is lost with an error.
    EXPECT_NE(dtun_server_send_signal_id(DTUN_SIG_DM_DISCOVERY_COMPLETE), 0);
}

}  // namespace
