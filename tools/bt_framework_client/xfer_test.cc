// The program's file transfer server and object push steps against a small fake server
// that lives in this test only: it plays the daemon's side with fixed events and signals
// (access requests among them), notes every frame and method call it gets, and answers a
// granted push the way the daemon does.
#include <gtest/gtest.h>
#include <platform/platform.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "client_test_util.h"
#include "e2e.h"
#include "fwc.h"

using namespace std::chrono_literals;
using fwc::Bytes;
using fwc_test::chars;
using fwc_test::client;
using fwc_test::has;
using fwc_test::text0;

namespace {

// Joins the parts in order without padding, so each layout below can be read as a list of its
// fields.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Most significant byte first, as the client prints it: 00:1A:7D:DA:71:13.
const Bytes kAddr = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};

// An access event of the file transfer server: operation, zero, length, address, name, path.
Bytes access_evt(uint8_t op, uint32_t len, const std::string& path) {
    // 2 + 4 + 6 + 32 = 44 bytes come before the path, which ends the payload with its NUL. The
    // length is little-endian.
    return cat({{op, 0, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)},
                kAddr,
                chars("Phone", 32),
                text0(path)});
}
// An access request of the object push server (signal 74, 785 bytes).
Bytes op_request(uint8_t op, uint8_t format, const std::string& path, uint32_t size) {
    // 248 + 18 + 2 + 513 + 4 = 785 bytes. Here the address is text, unlike the six raw bytes of
    // the FTPS event.
    return cat({chars("Phone", 248),
                chars("00:1A:7D:DA:71:13", 18),
                {op, format},
                chars(path, 513),
                {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)}});
}

// One thread accepts the clients, reads their frames and answers from handle; the test's thread
// only looks at the notes through seen, count and saw. The script of answers is fixed, so a test
// steers it just by what its client sends.
class FakeServer {
  public:
    FakeServer() {
        // The socket listens before the constructor returns, so a client started right afterwards
        // can connect. An abstract name leaves no file behind.
        listen_ = socket_local_server("qntr.bt.vmkif.9000", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        EXPECT_GE(listen_, 0);
        // Started in the body, when all members, the mutex and the notes included, have been
        // initialised.
        th_ = std::thread([this] { loop(); });
    }
    ~FakeServer() {
        // The order matters: the loop still polls listen_, so it has to be told to stop and be
        // joined before the descriptor is closed. It notices the flag after its current poll,
        // which waits at most 50 ms.
        stop_ = true;
        th_.join();
        close(listen_);
    }
    // "1147 sub 10 HEX" for a frame, "method 33 HEX" for a tunnel method call.
    std::vector<std::string> seen() {
        // Gives a copy, so the caller can go through it while the server thread adds more.
        std::lock_guard<std::mutex> l(mu_);
        return seen_;
    }
    size_t count(const std::string& prefix) {
        size_t n = 0;
        for (auto& s : seen())
            if (s.rfind(prefix, 0) == 0) n++;
        return n;
    }
    bool saw(const std::string& line) {
        for (auto& s : seen())
            if (s == line) return true;
        return false;
    }

  private:
    static void send(int fd, uint16_t id, uint16_t sub, const Bytes& p) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error, which is dropped,
        // instead of a SIGPIPE that would end the test program.
        Bytes b = fwc::frame_bytes(id, sub, p);
        (void)!::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    }
    static void signal(int fd, uint16_t id, const Bytes& body) {
        // An object push signal travels inside a frame: the outer id is 0x1103 on subsystem 1, and
        // the signal's own id and body are its payload.
        send(fd, 0x1103, 1, fwc::tunnel_bytes(id, body));
    }
    void note(const std::string& s) {
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back(s);
    }

    // Notes the frame first and answers second, so a test that has seen the effect of an answer
    // also finds the frame that caused it.
    void handle(int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
        char t[32];
        snprintf(t, sizeof t, "%04X sub %u ", id, sub);
        note(t + fwc::to_hex(pl));
        if (id == 0x1001) {
            // Every registration gets the same answer, whatever its subsystem.
            send(fd, 0x1002, 1, {0, 0});
        } else if (id == 0x1143 && sub == 10) {
            // Enabling the server plays a whole session at once: it opens, asks for access five
            // times (operations 0 list, 1 put, 2 get, 3 delete, 6 mkdir), reports progress and
            // completes the put. None of it waits for the client's answers, so policies must be
            // set before the enable step.
            send(fd, 0x11CA, 10, {});
            send(fd, 0x11CC, 10, kAddr);
            send(fd, 0x11CF, 10, access_evt(0, 0, "/sdcard"));
            send(fd, 0x11CF, 10, access_evt(1, 5, "/sdcard/a.txt"));
            send(fd, 0x11CF, 10, access_evt(2, 0, "/sdcard/b.txt"));
            send(fd, 0x11CF, 10, access_evt(3, 0, "/sdcard/c"));
            send(fd, 0x11CF, 10, access_evt(6, 0, "/sdcard/new"));
            // The first number, all ones, is what the client shows as length=none; the second is
            // 0x1000 = 4096.
            send(fd, 0x11D0, 10, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00});
            send(fd, 0x11D1, 10, cat({chars("/sdcard/a.txt", 550), {0, 0}}));
        } else if (id == 0x1102) {
            // A method call is noted twice, as the frame 1102 and as "method N" with the unwrapped
            // body; the tests look for the second form.
            uint16_t m;
            Bytes body;
            if (!fwc::parse_tunnel(pl, &m, &body)) return;
            note("method " + std::to_string(m) + " " + fwc::to_hex(body));
            if (m == 27) {
                signal(fd, 65, {});
            } else if (m == 35) {
                // The exchange folder is set: a peer connects, pushes a card, pulls the owner's.
                signal(fd, 73, {});
                // The push request comes before the pull request. PushRequestAnsweredByEachPolicy
                // relies on that order.
                signal(fd, 74, op_request(1, 1, "/sdcard/bt/card.vcf", 300));
                signal(fd, 74, op_request(2, 1, "/sdcard/bt/owner.vcf", 0));
            } else if (m == 33 && body.size() == 515 && body[0] == 1 && body[1] == 0) {
                // Reached only for an allowed push: 2 + 513 = 515 bytes, operation 1, access 0. A
                // refusal, another access value or the answer to the pull gets no signal. Both
                // numbers are 0x012C = 300, the size in the request.
                signal(fd, 71, {0x2C, 0x01, 0, 0, 0x2C, 0x01, 0, 0});
                // The path is taken from the client's answer, not from the request, so it shows
                // which one the client sent.
                signal(fd, 72, cat({{1}, Bytes(body.begin() + 2, body.end())}));
            } else if (m == 30 && body.size() > 6) {
                signal(fd, 66, {});
                // Size 4096 in both reports, with 0x800 = 2048 and then 4096 bytes done, sent
                // without a pause between them.
                signal(fd, 67, {0, 0x10, 0, 0, 0, 0x08, 0, 0});
                signal(fd, 67, {0, 0x10, 0, 0, 0, 0x10, 0, 0});
                // The call's body is a 6-byte address and a path with its NUL; both are stripped,
                // and the path goes back padded to 513 bytes. The size test above keeps this range
                // from running backwards.
                signal(fd, 69, cat({{0}, chars(std::string(body.begin() + 6, body.end() - 1), 513)}));
            } else if (m == 32) {
                // An exchange whose progress reports come 300 ms apart.
                signal(fd, 66, {});
                for (uint8_t k = 1; k <= 3; k++) {
                    // Sleeps on the server's only thread, so no other frame is handled for these
                    // 600 ms in all.
                    if (k > 1) std::this_thread::sleep_for(300ms);
                    signal(fd, 67, {0, 0x30, 0, 0, 0, uint8_t(0x10 * k), 0, 0});
                }
                signal(fd, 68, cat({{0}, chars("/sdcard/bt/peer.vcf", 513)}));
            } else if (m == 31) {
                signal(fd, 77, chars("/sdcard/bt/owner.vcf", 513));
            }
        }
    }

    // Serves any number of clients from one thread. fds and readers run in parallel: entry k of
    // both belongs to the same connection and they must grow and shrink together.
    void loop() {
        std::vector<int> fds;
        std::vector<fwc::FrameReader> readers;
        while (!stop_) {
            // Built anew each round: the listener is entry 0 and client k is entry k + 1.
            std::vector<pollfd> pf = {{listen_, POLLIN, 0}};
            for (int fd : fds) pf.push_back({fd, POLLIN, 0});
            // The 50 ms limit lets the loop look at stop_ even when nobody sends.
            if (poll(pf.data(), pf.size(), 50) <= 0) continue;
            if (pf[0].revents) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // The new client has no entry in pf yet, so the loop below does not touch it until
                // the next round.
                if (fd >= 0) fds.push_back(fd), readers.emplace_back();
            }
            for (size_t i = 1; i < pf.size(); i++) {
                if (!pf[i].revents) continue;
                size_t k = i - 1;
                uint8_t buf[4096];
                ssize_t n = recv(fds[k], buf, sizeof buf, 0);
                if (n <= 0) {
                    close(fds[k]);
                    // Only marked here: erasing now would shift the clients behind it away from
                    // their entries in pf.
                    fds[k] = -1;
                    continue;
                }
                // A stream keeps no frame borders, so one read may bring part of a frame or
                // several; the reader keeps the rest until more arrives.
                readers[k].feed(buf, size_t(n));
                fwc::Frame f;
                while (readers[k].next(&f)) handle(fds[k], f.id, f.sub, f.payload);
            }
            // Goes backwards so that an erase moves only entries already visited.
            for (size_t k = fds.size(); k-- > 0;)
                if (fds[k] < 0) fds.erase(fds.begin() + long(k)), readers.erase(readers.begin() + long(k));
        }
        for (int fd : fds) close(fd);
    }

    int listen_ = -1;
    // Set by the test's thread and read by the server's.
    std::atomic<bool> stop_{false};
    std::thread th_;
    // Guards seen_, which both threads use.
    std::mutex mu_;
    std::vector<std::string> seen_;
};

// The expected answer to an access event: operation and access value, zeros up to byte 44, then
// the path, at the same offset as in access_evt.
std::string rsp(uint8_t op, uint8_t access, const std::string& path) {
    Bytes b = {op, access};
    b.resize(44, 0);
    Bytes t = text0(path);
    b.insert(b.end(), t.begin(), t.end());
    return "1147 sub 10 " + fwc::to_hex(b);
}

// The expected answer to an object push request. A path of the same meaning has a fixed 513-byte
// field here, where rsp has text of its own length.
std::string grant(uint8_t op, uint8_t access, const std::string& path) {
    return "method 33 " + fwc::to_hex(cat({{op, access}, chars(path, 513)}));
}

// Gives each requested operation a different policy. put has none of its own and falls to the
// general grant, while mkdir is set to never, so the script takes that event with ftps-wait and
// answers it with ftps-answer.
TEST(FrameworkClientFtps, PoliciesAnswerAccessEventsAsTheyArrive) {
    fwc_test::proc_root();
    FakeServer d;
    auto r = client(
        {"connect f", "register f FTPS", "ftps-auto f grant", "ftps-auto f op=list refuse",
         "ftps-auto f op=get path /sdcard/other", "ftps-auto f op=delete value 2",
         "ftps-auto f op=mkdir never", "ftps-enable f", "ftps-wait f ENABLE_EVT",
         "ftps-wait f OPEN_EVT addr=00:1A:7D:DA:71:13", "ftps-wait f ACCESS_EVT op=mkdir path=/sdcard/new",
         "ftps-answer f value 7", "ftps-wait f PROGRESS length=none total=4096",
         "ftps-wait f OPER_PUT_CMPL_EVT status=0 path=/sdcard/a.txt", "ftps-no f ACCESS_EVT op=perms 100"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "f: ftps 0x1143 ftps-enable payload=-")) << r.out;
    EXPECT_TRUE(has(r.out, "f: auto ftps-access list 0 /sdcard")) << r.out;
    EXPECT_TRUE(has(r.out, "f: auto ftps-access get 1 /sdcard/other")) << r.out;
    EXPECT_TRUE(has(r.out, "f: answer ftps-access mkdir 7 /sdcard/new")) << r.out;
    EXPECT_TRUE(has(r.out,
                    "f:   ftps ACCESS_EVT(0x11CF) op=mkdir length=0 addr=00:1A:7D:DA:71:13 name=\"Phone\" "
                    "path=\"/sdcard/new\""))
        << r.out;
    // Auto-answered events stay queued for the waiting steps: they are reported unread.
    EXPECT_TRUE(has(r.out, "f: unread f: rx 0x11CF")) << r.out;
    // The last answer may still be on its way when the program exits.
    ASSERT_TRUE(e2e::wait_until([&] { return d.count("1147 ") >= 5; }, 3s));
    // In this protocol access 1 allows and 0 refuses, the reverse of object push, where grant is 0
    // and refuse 1. So the refused list carries 0 and the granted put 1, while the values 2 and 7
    // pass through unchanged.
    EXPECT_TRUE(d.saw(rsp(0, 0, "/sdcard")));
    EXPECT_TRUE(d.saw(rsp(1, 1, "/sdcard/a.txt")));
    EXPECT_TRUE(d.saw(rsp(2, 1, "/sdcard/other")));
    EXPECT_TRUE(d.saw(rsp(3, 2, "/sdcard/c")));
    EXPECT_TRUE(d.saw(rsp(6, 7, "/sdcard/new")));
    EXPECT_EQ(d.count("1147 "), 5u);  // "never" left the folder creation to the script
    EXPECT_TRUE(d.saw("1001 sub 10 -"));
}

// Each script must end with code 1 and name its reason. ftps-answer needs an access event taken by
// an earlier ftps-wait, and "never" cannot serve as an answer even then. The server sends no event
// for op=perms, so that wait runs out.
TEST(FrameworkClientFtps, WaitsAndAnswersThatFail) {
    fwc_test::proc_root();
    FakeServer d;
    struct Case {
        std::vector<std::string> steps;
        const char* why;
    } cases[] = {
        {{"connect f", "register f FTPS", "ftps-answer f grant"}, "no access event taken yet"},
        {{"connect f", "register f FTPS", "ftps-enable f", "ftps-wait f ACCESS_EVT op=perms timeout=300"},
         "no FTPS event ACCESS_EVT"},
        {{"connect f", "register f FTPS", "ftps-enable f", "ftps-no f ACCESS_EVT op=put 2000"},
         "the event arrived"},
        {{"connect f", "register f FTPS", "ftps-wait f ACCESS_RSP"}, "unknown FTPS event ACCESS_RSP"},
        {{"connect f", "register f FTPS", "ftps-auto f op=upload grant"}, "unknown operation upload"},
        {{"connect f", "register f FTPS", "ftps-enable f", "ftps-wait f ACCESS_EVT", "ftps-answer f never"},
         "never is no answer"},
        {{"connect f", "register f FTPS", "ftps-access f put allow /x"}, "bad access allow"},
    };
    for (auto& c : cases) {
        auto r = client(c.steps);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.why)) << c.why << "\n" << r.out;
    }
}

// Covers both roles over the tunnel: as server, the client grants the push by policy and leaves
// the pull to the script; as client, it pushes a photo and pulls a card.
TEST(FrameworkClientOpp, MethodsSignalsAndPolicies) {
    fwc_test::proc_root();
    FakeServer d;
    auto r = client(
        {"connect dm", "register dm DTUN", "op-auto dm grant", "op-auto dm op=pull never", "opc-enable dm",
         "op-wait dm OPC_ENABLE", "op-set-exchange-folder dm /sdcard/bt", "op-wait dm OPS_OPEN",
         "op-wait dm OPS_ACCESS_REQUEST op=pull path~owner", "op-answer dm path /sdcard/bt/me.vcf",
         "op-wait dm OPS_OBJECT_RECEIVED format=vcard21 path=/sdcard/bt/card.vcf",
         "opc-push dm 00:1A:7D:DA:71:13 /sdcard/photo.jpg", "op-wait dm OPC_PROGRESS size=4096",
         "op-wait dm OPC_OBJECT_PUSHED status=0 path=/sdcard/photo.jpg", "opc-pull dm 00:1A:7D:DA:71:13",
         "op-wait dm OP_OWNER_VCARD_NOT_SET path=/sdcard/bt/owner.vcf",
         "op-no-signal dm OPS_ACCESS_REQUEST op=pull 100"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "dm: auto op-grant push 0 /sdcard/bt/card.vcf")) << r.out;
    EXPECT_TRUE(has(r.out, "dm: answer op-grant pull 0 /sdcard/bt/me.vcf")) << r.out;
    // The payload is the six address bytes, the path as ASCII and its NUL.
    EXPECT_TRUE(
        has(r.out, "dm: call 30 OPC_PUSH_OBJECT payload=001a7dda71132f7364636172642f70686f746f2e6a706700"))
        << r.out;
    EXPECT_TRUE(has(
        r.out,
        "dm:   sig OPS_ACCESS_REQUEST(74) name=\"Phone\" addr=\"00:1A:7D:DA:71:13\" op=pull format=vcard21 "
        "path=\"/sdcard/bt/owner.vcf\" size=0"))
        << r.out;
    // Six calls: 27 enable, 35 folder, 33 twice for the two requests, 30 push and 31 pull.
    ASSERT_TRUE(e2e::wait_until([&] { return d.count("method ") >= 6; }, 3s));
    EXPECT_TRUE(d.saw("method 27 -"));
    EXPECT_TRUE(d.saw("method 35 " + fwc::to_hex(text0("/sdcard/bt"))));
    EXPECT_TRUE(d.saw(grant(1, 0, "/sdcard/bt/card.vcf")));
    EXPECT_TRUE(d.saw(grant(2, 0, "/sdcard/bt/me.vcf")));
    EXPECT_TRUE(d.saw("method 31 001a7dda7113"));
    EXPECT_EQ(d.count("method 33 "), 2u);  // the pull waited for the script's answer
}

// The policy covers the push alone; the script itself takes the pull request and refuses it, so
// each run ends with a known answer whatever the policy was.
TEST(FrameworkClientOpp, PushRequestAnsweredByEachPolicy) {
    fwc_test::proc_root();
    struct Case {
        const char* policy;
        std::string answer;  // "" for none
    } cases[] = {
        {"grant", grant(1, 0, "/sdcard/bt/card.vcf")},
        {"refuse", grant(1, 1, "/sdcard/bt/card.vcf")},
        {"value 2", grant(1, 2, "/sdcard/bt/card.vcf")},
        {"path /sdcard/in/x.vcf", grant(1, 0, "/sdcard/in/x.vcf")},
        {"never", ""},
    };
    for (auto& c : cases) {
        // A new server for each case, so that the counts below start from zero.
        FakeServer d;
        auto r = client({"connect dm", "register dm DTUN", std::string("op-auto dm op=push ") + c.policy,
                         "op-set-exchange-folder dm /sdcard/bt", "op-wait dm OPS_ACCESS_REQUEST op=pull",
                         "op-answer dm refuse"});
        EXPECT_EQ(r.code, 0) << r.out;
        // The pull request arrives after the push request, so once its refusal is here the client
        // has already read both. For "never" that makes a count of one call 33 meaningful.
        ASSERT_TRUE(e2e::wait_until([&] { return d.saw(grant(2, 1, "/sdcard/bt/owner.vcf")); }, 3s))
            << c.policy;
        if (c.answer.empty()) {
            EXPECT_EQ(d.count("method 33 "), 1u) << c.policy;
        } else {
            ASSERT_TRUE(e2e::wait_until([&] { return d.saw(c.answer); }, 3s)) << c.policy << "\n" << r.out;
            EXPECT_EQ(d.count("method 33 "), 2u) << c.policy;
        }
    }
    // Failures: a wrong signal name, no request taken, a wait that is not met.
    FakeServer d;
    auto r = client({"connect dm", "register dm DTUN", "op-wait dm DEVICE_FOUND"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "unknown object push signal DEVICE_FOUND")) << r.out;
    r = client({"connect dm", "register dm DTUN", "op-answer dm grant"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no access request taken yet")) << r.out;
    // Enabling brings only signal 65. It doesn't match the wait for OPC_CLOSE, so it is also
    // listed as unread at the end.
    r = client({"connect dm", "register dm DTUN", "opc-enable dm", "op-wait dm OPC_CLOSE timeout=300"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no signal OPC_CLOSE")) << r.out;
    EXPECT_TRUE(has(r.out, "dm: unread dm: rx 0x1103")) << r.out;
}

// Each script first waits for the signal the server sends after the last progress report, so all
// reports have arrived when op-spacing measures the gaps between them.
TEST(FrameworkClientOpp, ProgressSpacing) {
    fwc_test::proc_root();
    FakeServer d;
    // Three reports 300 ms apart pass a 100 ms spacing; the matched ones are taken.
    auto r = client({"connect dm", "register dm DTUN", "opc-exchange dm 00:1A:7D:DA:71:13",
                     "op-wait dm OPC_OBJECT_RECEIVED status=0", "op-spacing dm OPC_PROGRESS 100 size=12288",
                     "op-no-signal dm OPC_PROGRESS 100"});
    // size=12288 is 0x3000, the size in all three reports, so the filter drops none. Since the
    // spacing step takes them, the op-no-signal step after it finds nothing left.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "dm: 3 OPC_PROGRESS, smallest gap ")) << r.out;
    // The same reports are too close for a second.
    r = client({"connect dm", "register dm DTUN", "opc-exchange dm 00:1A:7D:DA:71:13",
                "op-wait dm OPC_OBJECT_RECEIVED status=0", "op-spacing dm OPC_PROGRESS 1000"});
    // Gaps of about 300 ms pass a limit of 100 but not one of 1000.
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "less than 1000")) << r.out;
    // Two reports sent back to back.
    r = client({"connect dm", "register dm DTUN", "opc-push dm 00:1A:7D:DA:71:13 /sdcard/a.jpg",
                "op-wait dm OPC_OBJECT_PUSHED", "op-spacing dm OPC_PROGRESS 500"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "dm: 2 OPC_PROGRESS, smallest gap")) << r.out;
    // None, or one, has no gap to measure; an unknown name fails.
    r = client({"connect dm", "register dm DTUN", "op-spacing dm OPS_PROGRESS 1000", "connect f",
                "register f FTPS", "ftps-enable f", "ftps-wait f OPER_PUT_CMPL_EVT",
                "ftps-spacing f PROGRESS 1000"});
    // Without an exchange folder the server sends no OPS_PROGRESS, and an FTPS session has a
    // single PROGRESS event, so both steps pass whatever spacing they ask for.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "dm: 0 OPS_PROGRESS, no gap to measure")) << r.out;
    EXPECT_TRUE(has(r.out, "f: 1 PROGRESS, no gap to measure")) << r.out;
    // PROGRESS is the name of an FTPS event, not of an object push signal, so the name is refused
    // before anything is measured.
    r = client({"connect dm", "register dm DTUN", "op-spacing dm PROGRESS 1000"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "unknown object push signal PROGRESS")) << r.out;
}

}  // namespace
