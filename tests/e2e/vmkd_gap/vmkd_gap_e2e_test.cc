// B's test entry bridges a GAP channel to A's L2CAP server onto a local seqpacket socket:
// packets written to the socket reach A as SDUs of the same sizes and bytes, and A's SDUs
// come out of the socket one packet each. Two server bridges of B on loopback TCP take two
// channels A opens on one link, each relayed to its own port, and either end's close closes
// the other.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using Bytes = std::vector<uint8_t>;

std::string hex_sha(const Bytes& b) {
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(b.data(), b.size(), d);
    char h[65];
    for (int i = 0; i < 32; i++) snprintf(h + 2 * i, 3, "%02x", d[i]);
    return h;
}

int seqpacket_connect(const std::string& root, const std::string& name) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string full = root + ":" + name;
    memcpy(a.sun_path + 1, full.data(), full.size());
    if (connect(s, (sockaddr*)&a, (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + full.size())) != 0) {
        close(s);
        return -1;
    }
    return s;
}

class GapBridgeAir : public TwoDaemonsOnAir {};

TEST_F(GapBridgeAir, SdusCrossOneForOneBothWays) {
    start("672:64:8:1");
    a.send("l2c-cfg 672 0");
    a.send("l2c-listen 0x1001");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c-listen -> 4097", 1));
    b.send(std::string("gap-bridge 0x1001 ") + kA + " gapb");
    ASSERT_TRUE(b.wait_lines("vmkd-test: gap-bridge -> 1", 1)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: gap open handle", 1)) << b.proc->output();
    std::string ind = a.last("vmkd-test: l2c connect ind cid");
    ASSERT_FALSE(ind.empty());
    std::string cid = ind.substr(ind.find("cid ") + 4, 6);
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c open cid " + cid, 1));

    int s = -1;
    ASSERT_TRUE(wait_until([&] { return (s = seqpacket_connect(b.root.path(), "gapb")) >= 0; }, 10s));
    // B to A: three SDUs
    Bytes all;
    for (size_t n : {1u, 100u, 672u}) {
        Bytes sdu(n);
        for (size_t i = 0; i < n; i++) sdu[i] = (uint8_t)(i * 7 + n);
        ASSERT_EQ((ssize_t)n, send(s, sdu.data(), n, 0));
        all.insert(all.end(), sdu.begin(), sdu.end());
    }
    std::string want = "bytes " + std::to_string(all.size()) + " sha256 " + hex_sha(all);
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string line = "vmkd-test: l2c rcvd cid " + cid;
            const size_t before = a.lines(line);
            a.send("l2c-sha " + cid);
            if (!a.wait_lines(line, before + 1, 2s)) return false;
            return a.last(line).find(want) != std::string::npos;
        },
        20s))
        << a.last("vmkd-test: l2c rcvd cid");
    EXPECT_EQ(0u, b.lines("gap write refused"));

    // A to B: A's stream in SDUs of at most B's MTU, one packet each
    a.send("l2c-write " + cid + " 3000");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 3000", 1, 20s));
    std::string sent = a.last("vmkd-test: l2c sent cid " + cid);
    Bytes got;
    size_t packets = 0;
    uint8_t buf[4096];
    auto end = std::chrono::steady_clock::now() + 20s;
    while (got.size() < 3000 && std::chrono::steady_clock::now() < end) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        EXPECT_LE(n, 672);
        packets++;
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(3000u, got.size());
    EXPECT_GE(packets, 5u);  // 3000 bytes do not fit fewer SDUs of 672
    EXPECT_NE(std::string::npos, sent.find("sha256 " + hex_sha(got))) << sent;
    close(s);
}

// reads what a stream socket has until want bytes came or the time ran out
Bytes read_stream(int s, size_t want, std::chrono::milliseconds limit) {
    Bytes got;
    uint8_t buf[4096];
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// true when the peer closed the stream within the limit
bool stream_ends(int s, std::chrono::milliseconds limit) {
    uint8_t buf[4096];
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        if (recv(s, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
}

TEST_F(GapBridgeAir, TwoTcpServerBridgesOnOneLink) {
    start("672:64:8:1");
    e2e::TcpListener tcp[2];
    const char* psm[2] = {"0x1003", "0x1005"};
    for (int k = 0; k < 2; k++) {
        b.send(std::string("gap-bridge ") + psm[k] + " any tcp:" + std::to_string(tcp[k].port));
        ASSERT_TRUE(b.wait_lines("vmkd-test: gap-bridge -> 1", k + 1)) << b.proc->output();
    }
    a.send("l2c-cfg 672 0");
    std::string cid[2];
    int s[2] = {-1, -1};
    for (int k = 0; k < 2; k++) {
        a.send(std::string("l2c-connect ") + psm[k] + " " + kB);
        ASSERT_TRUE(a.wait_lines("vmkd-test: l2c connect cid", k + 1));
        std::string l = a.last("vmkd-test: l2c connect cid");
        cid[k] = l.substr(l.find("cid ") + 4, 6);
        ASSERT_TRUE(a.wait_lines("vmkd-test: l2c open cid " + cid[k], 1)) << a.proc->output();
        // B's bridge reached its port when the channel opened
        s[k] = tcp[k].Accept(10000);
        ASSERT_GE(s[k], 0) << b.proc->output();
        ASSERT_TRUE(b.wait_lines("vmkd-test: gap tcp connected handle", k + 1)) << b.proc->output();
    }
    // each port's writes reach A on its own channel, one SDU each: a write waits for the one
    // before it, so that the stream keeps them apart
    Bytes all[2];
    for (size_t n : {1u, 100u, 672u})
        for (int k = 0; k < 2; k++) {
            Bytes sdu(n);
            for (size_t i = 0; i < n; i++) sdu[i] = (uint8_t)(i * 7 + n + k);
            ASSERT_EQ((ssize_t)n, send(s[k], sdu.data(), n, 0));
            all[k].insert(all[k].end(), sdu.begin(), sdu.end());
            EXPECT_EQ(hex_sha(all[k]), a.received(cid[k], (unsigned)all[k].size(), 20s)) << k;
        }
    EXPECT_EQ(0u, b.lines("gap write refused"));
    EXPECT_EQ(0u, b.lines("gap bridge dropped"));
    // A's bytes come out of the port of their channel
    for (int k = 0; k < 2; k++) {
        unsigned n = 1500 + 500 * k;
        a.send("l2c-write " + cid[k] + " " + std::to_string(n));
        ASSERT_TRUE(
            a.wait_lines("vmkd-test: l2c sent cid " + cid[k] + " bytes " + std::to_string(n), 1, 20s));
        Bytes got = read_stream(s[k], n, 20s);
        EXPECT_EQ(n, got.size()) << k;
        EXPECT_NE(std::string::npos,
                  a.last("vmkd-test: l2c sent cid " + cid[k]).find("sha256 " + hex_sha(got)))
            << k;
    }
    // the first port's close takes its channel down; A's close of the second ends its port
    close(s[0]);
    EXPECT_TRUE(a.wait_lines("vmkd-test: l2c disconnect ind cid " + cid[0], 1)) << b.proc->output();
    a.send("l2c-disc " + cid[1]);
    EXPECT_TRUE(stream_ends(s[1], 20s)) << b.proc->output();
    EXPECT_TRUE(b.wait_lines("vmkd-test: gap closed handle", 2)) << b.proc->output();
    EXPECT_EQ(0u, a.lines("vmkd-test: l2c disconnect ind cid " + cid[1]));
    close(s[1]);
}

}  // namespace
