// Java RFCOMM sockets between the frameworks of two daemons on one air: A binds and
// listens, B connects; the answers' layouts (bind 12 bytes, listen 17, connect indication
// 15 with the address least significant byte first, connect answer 20 with it most
// significant first), 1 MiB each way with equal SHA-256, a close from either end, the
// listener serving the next peer, a busy channel answered with another, and the 65th bind
// refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "vmkd_framework_sock.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using namespace vmkd_fw;

constexpr uint16_t kSubBts = 16;

class BtsAir : public TwoDaemonsOnAir {
  protected:
    Framework fa, fb;
    int32_t port_a = 0, scn = 0, hdl_a = 0;

    void SetUp() override {
        for (auto* d : {&a, &b}) d->root.set_prop("service.qntr.bt.activation", "1");
        a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    }
    void up() {
        start("672:64:8:1");
        for (auto* d : {&a, &b})
            ASSERT_TRUE(wait_until(
                [&] {
                    return d->proc->output().find("kv_if_dm_cback ev BTA_JV_ENABLE_EVT") != std::string::npos;
                },
                30s))
                << d->proc->output();
        ASSERT_TRUE(fa.attach(a.root.path(), kSubBts));
        ASSERT_TRUE(fb.attach(b.root.path(), kSubBts));
        for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
        // bind: status, data port, socket
        Bytes p, r;
        put32(p, 5);
        put32(p, 100);
        fa.send(0x1176, p);
        ASSERT_TRUE(fa.wait(0x1177, &r));
        ASSERT_EQ(12u, r.size());
        EXPECT_EQ(0, get32(r, 0));
        port_a = get32(r, 4);
        EXPECT_GE(port_a, 9049);
        EXPECT_LE(port_a, 9112);
        EXPECT_EQ(100, get32(r, 8));
        // listen on channel 5: rc_chan, scn, handle, status, listen socket
        p.clear();
        for (int32_t v : {5, 0, 0, 0, 100, port_a}) put32(p, v);
        fa.send(0x1178, p);
        ASSERT_TRUE(fa.wait(0x1179, &r));
        ASSERT_EQ(17u, r.size());
        EXPECT_EQ(5, get32(r, 0));
        scn = r[4];
        hdl_a = get32(r, 5);
        EXPECT_EQ(0, get32(r, 9));
        EXPECT_EQ(100, get32(r, 13));
        EXPECT_EQ(5, scn);
        EXPECT_GT(hdl_a, 0);
    }
    // B connects to A's channel; both data connections up; returns {A's, B's} descriptors
    std::pair<int, int> connect_once(int32_t sock_b) {
        int lst = local_listen(a.root.path(), "qntr.bt.vmkif." + std::to_string(port_a));
        EXPECT_GE(lst, 0);
        Bytes p, r;
        p.push_back((uint8_t)scn);
        const uint8_t addr_a[6] = {0x0a, 0x00, 0x00, 0x22, 0x11, 0x00};  // least significant first
        p.insert(p.end(), addr_a, addr_a + 6);
        for (int32_t v : {0, 0, 0, sock_b}) put32(p, v);
        fb.send(0x117D, p);
        // A: status, handle, B's address least significant first, listen socket
        EXPECT_TRUE(fa.wait(0x117B, &r));
        EXPECT_EQ(15u, r.size());
        if (r.size() != 15) return {-1, -1};
        EXPECT_EQ(0, r[0]);
        int32_t h = get32(r, 1);
        EXPECT_EQ(hdl_a, h);
        EXPECT_EQ(Bytes({0x0b, 0x00, 0x00, 0x22, 0x11, 0x00}), Bytes(r.begin() + 5, r.begin() + 11));
        EXPECT_EQ(100, get32(r, 11));
        Bytes ack;
        put32(ack, h);
        fa.send(0x117C, ack);
        pollfd pl = {lst, POLLIN, 0};
        EXPECT_EQ(1, poll(&pl, 1, 10000));
        int da = accept(lst, nullptr, nullptr);
        close(lst);
        // B: status, handle, data port, A's address most significant first, channel, socket
        EXPECT_TRUE(fb.wait(0x117E, &r));
        EXPECT_EQ(20u, r.size());
        if (r.size() != 20) return {da, -1};
        EXPECT_EQ(0, r[0]);
        EXPECT_GT(get32(r, 1), 0);
        int32_t port_b = get32(r, 5);
        EXPECT_EQ(Bytes({0x00, 0x11, 0x22, 0x00, 0x00, 0x0a}), Bytes(r.begin() + 9, r.begin() + 15));
        EXPECT_EQ(scn, r[15]);
        EXPECT_EQ(sock_b, get32(r, 16));
        int db = connect_retry(b.root.path(), "qntr.bt.vmkif." + std::to_string(port_b));
        return {da, db};
    }
};

TEST_F(BtsAir, SocketsCarryAMebibyteEachWayAndCloseFromEitherEnd) {
    ASSERT_NO_FATAL_FAILURE(up());
    auto fds = connect_once(200);
    int da = fds.first, db = fds.second;
    ASSERT_GE(da, 0);
    ASSERT_GE(db, 0);
    std::mt19937 rng(7);
    Bytes ab(1 << 20), ba(1 << 20);
    for (auto& x : ab) x = (uint8_t)rng();
    for (auto& x : ba) x = (uint8_t)rng();
    Bytes at_a, at_b;
    std::thread t([&] { pump(db, ba, ab.size(), &at_b, 120s); });
    pump(da, ab, ba.size(), &at_a, 120s);
    t.join();
    EXPECT_EQ(ab.size(), at_b.size());
    EXPECT_EQ(ba.size(), at_a.size());
    EXPECT_EQ(sha(ab), sha(at_b));
    EXPECT_EQ(sha(ba), sha(at_a));

    // B closes (a client's close frees its channel without a confirmation); A hears of the
    // disconnection and acknowledges it
    Bytes p, r;
    put32(p, scn);
    put32(p, 200);
    fb.send(0x117F, p);
    ASSERT_TRUE(fa.wait(0x1181, &r));
    ASSERT_EQ(9u, r.size());
    EXPECT_EQ(scn, get32(r, 1));
    EXPECT_EQ(100, get32(r, 5));
    p.clear();
    p.push_back(0);
    put32(p, scn);
    put32(p, 100);
    fa.send(0x1182, p);
    close(da);
    close(db);
    // B's port to A's channel is gone only once RFCOMM confirms the close (its channel was
    // freed at the request): a new connection to the same channel waits for that
    ASSERT_TRUE(wait_until(
        [&] {
            return b.proc->output().find("jv_rfc_close: channel already disconnected") != std::string::npos;
        },
        10s))
        << b.proc->output();

    // the listener serves the next peer; this time A closes
    auto fds2 = connect_once(201);
    int da2 = fds2.first, db2 = fds2.second;
    ASSERT_GE(da2, 0);
    ASSERT_GE(db2, 0);
    const char hello[] = "hello";
    ASSERT_EQ(5, write(db2, hello, 5));
    Bytes got;
    pump(da2, {}, 5, &got, 20s);
    EXPECT_EQ(Bytes(hello, hello + 5), got);
    p.clear();
    put32(p, scn);
    put32(p, 100);
    fa.send(0x117F, p);
    ASSERT_TRUE(fa.wait(0x1180, &r));
    EXPECT_EQ(5u, r.size());
    EXPECT_EQ(hdl_a, get32(r, 1));
    ASSERT_TRUE(fb.wait(0x1181, &r));
    ASSERT_EQ(9u, r.size());
    EXPECT_EQ(201, get32(r, 5));
    close(da2);
    close(db2);
}

TEST_F(BtsAir, BusyChannelGetsAnotherAndTheSixtyFifthBindIsRefused) {
    ASSERT_NO_FATAL_FAILURE(up());
    // a second listener asking for the same channel gets a dynamic one
    Bytes p, r;
    put32(p, 5);
    put32(p, 101);
    fa.send(0x1176, p);
    ASSERT_TRUE(fa.wait(0x1177, &r));
    int32_t port2 = get32(r, 4);
    p.clear();
    for (int32_t v : {5, 0, 0, 0, 101, port2}) put32(p, v);
    fa.send(0x1178, p);
    ASSERT_TRUE(fa.wait(0x1179, &r));
    ASSERT_EQ(17u, r.size());
    EXPECT_EQ(0, get32(r, 9));
    EXPECT_NE(scn, r[4]);
    EXPECT_NE(0, r[4]);
    // two ports are taken; 62 more binds succeed, the 65th is refused
    for (int i = 0; i < 63; i++) {
        p.clear();
        put32(p, 40);
        put32(p, 300 + i);
        fa.send(0x1176, p);
        ASSERT_TRUE(fa.wait(0x1177, &r));
        ASSERT_EQ(12u, r.size());
        EXPECT_EQ(i < 62 ? 0 : 1, get32(r, 0)) << i;
        EXPECT_EQ(300 + i, get32(r, 8));
    }
    // a client that goes away frees only its own channels: A's first listener still serves
    {
        Framework other;
        ASSERT_TRUE(other.attach(a.root.path(), kSubBts));
        p.clear();
        put32(p, 6);
        put32(p, 900);
        other.send(0x1176, p);
        ASSERT_TRUE(other.wait(0x1177, &r));
    }
    ASSERT_TRUE(
        wait_until([&] { return a.proc->output().find("bts_chan_free_all hdl") != std::string::npos; }, 10s));
    auto [da, db] = connect_once(202);
    EXPECT_GE(da, 0);
    EXPECT_GE(db, 0);
    if (da >= 0) close(da);
    if (db >= 0) close(db);
}

}  // namespace

namespace {

// A's controller answers its credits late: RFCOMM runs out of room, the Java layer reports
// the port congested, A stops reading its data connection and resumes when the port drains;
// what B receives is still all of it, in order.
TEST_F(BtsAir, SlowCreditsCongestTheSocketWithoutLosingBytes) {
    ASSERT_NO_FATAL_FAILURE(up());
    auto fds = connect_once(203);
    int da = fds.first, db = fds.second;
    ASSERT_GE(da, 0);
    ASSERT_GE(db, 0);
    ASSERT_EQ(0u, emu_ctl("0:slow-credits 40 always").find("ok"));
    std::mt19937 rng(11);
    Bytes ab(256 * 1024);
    for (auto& x : ab) x = (uint8_t)rng();
    Bytes at_b;
    std::thread t([&] { pump(db, {}, ab.size(), &at_b, 120s); });
    Bytes none;
    pump(da, ab, 0, &none, 0s);
    t.join();
    EXPECT_EQ(ab.size(), at_b.size());
    EXPECT_EQ(sha(ab), sha(at_b));
    // the port went off and came back on
    auto cong = a.root.log_lines_with("jv_rfc_cong hdl");
    size_t off = 0, on = 0;
    for (auto& l : cong) {
        off += l.find("cong 1") != std::string::npos;
        on += l.find("cong 0") != std::string::npos;
    }
    EXPECT_GT(off, 0u) << "the port never congested";
    EXPECT_GT(on, 0u);
    close(da);
    close(db);
}

}  // namespace

namespace {

// The framework adds SDP records for a listening Java socket through the device manager:
// the phonebook record with its two configured attributes and the file transfer record,
// both read by B and decoded by tshark.
TEST_F(BtsAir, ServerSocketRecordsDecodeInTshark) {
    ASSERT_NO_FATAL_FAILURE(up());
    Framework dm;
    ASSERT_TRUE(dm.attach(a.root.path(), 2));  // the device manager's tunnel
    // method 18: RFCOMM handle (the channel the framework named), expected handle, UUID, name
    auto add = [&](uint16_t uuid16, const std::string& name) {
        Bytes body = {5,
                      0,
                      1,
                      0,
                      0,
                      0,
                      0,
                      0,
                      (uint8_t)(uuid16 >> 8),
                      (uint8_t)uuid16,
                      0x00,
                      0x00,
                      0x10,
                      0x00,
                      0x80,
                      0x00,
                      0x00,
                      0x80,
                      0x5F,
                      0x9B,
                      0x34,
                      0xFB};
        body.insert(body.end(), name.begin(), name.end());
        body.push_back(0);
        Bytes t = {18, 0, (uint8_t)body.size(), (uint8_t)(body.size() >> 8)};
        t.insert(t.end(), body.begin(), body.end());
        dm.send(0x1102, t);
    };
    add(0x1130, "Java phonebook");
    ASSERT_TRUE(wait_until(
        [&] { return a.proc->output().find("Java phonebook SDP registered for SCN=5") != std::string::npos; },
        10s))
        << a.proc->output();
    add(0x1105, "Java files");
    ASSERT_TRUE(
        wait_until([&] { return a.proc->output().find("FTS:  SDP Registered") != std::string::npos; }, 10s))
        << a.proc->output();
    for (const char* uuid : {"0x112F", "0x1106"}) {
        size_t n = b.lines("vmkd-test: sdp done");
        b.send(std::string("sdp-search ") + kA + " " + uuid + " 1");
        ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", n + 1, 30s)) << b.proc->output();
    }
    EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp rec 0").find("rfcomm 5"))
        << b.last("vmkd-test: sdp rec");
    stop();
    std::string v = sh("tshark -r '" + cap(1) + "' -Y btsdp -V 2>&1");
    EXPECT_NE(std::string::npos, v.find("Java phonebook")) << v.substr(0, 2000);
    EXPECT_NE(std::string::npos, v.find("Java files"));
    // the phonebook record's features 3 and repositories 1
    EXPECT_NE(std::string::npos, v.find("Supported Repositories: 0x01")) << v.substr(0, 4000);
    size_t f = v.find("(0x0311)");
    ASSERT_NE(std::string::npos, f);
    size_t next = v.find("Service Attribute:", f);
    size_t three = v.find("Unsigned Int: 3 (", f);
    EXPECT_TRUE(three != std::string::npos && three < next) << v.substr(f, 600);
    EXPECT_EQ(std::string::npos, v.find("Malformed"));
}

}  // namespace
