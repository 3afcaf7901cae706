// Two vmkd daemons on one emulated air pair with each other, driven through each daemon's
// test entry: numeric comparison, passkey entry, legacy PINs, out-of-band data, bonded
// reconnection, cancellation and the pairing timer, role switch around encryption and a
// link-key change. What a user would see (numbers, passkeys, OOB data) comes from each
// daemon's display file; the emulator checks that both ends hold the same key whenever a
// bonded pair authenticates again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr double kScale = 10.0;
const char* kA = "00:11:22:00:00:0a";
const char* kB = "00:11:22:00:00:0b";

using e2e::wait_until;

struct Daemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> proc;

    void send(const std::string& line) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = root.file("/vmkd-test.sock");
        ASSERT_LT(path.size(), sizeof a.sun_path);
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(0, connect(s, (sockaddr*)&a, sizeof a));
        std::string l = line + "\n";
        ASSERT_EQ((ssize_t)l.size(), write(s, l.data(), l.size()));
        close(s);
    }
    size_t lines(const std::string& text) const { return root.log_lines_with(text).size(); }
    bool wait_lines(const std::string& text, size_t n, std::chrono::milliseconds limit = 20s) const {
        return wait_until([&] { return lines(text) >= n; }, limit);
    }
    std::string last(const std::string& text) const {
        auto l = root.log_lines_with(text);
        return l.empty() ? "" : l.back();
    }
    // the last value shown for what and the peer ("" when none yet)
    std::string shown(const std::string& what, const std::string& peer) const {
        if (!root.exists("/data/vmkd-test.display")) return "";
        std::istringstream in(root.read_file("/data/vmkd-test.display"));
        std::string line, v;
        while (std::getline(in, line)) {
            std::string prefix = what + " " + peer + " ";
            if (line.compare(0, prefix.size(), prefix) == 0) v = line.substr(prefix.size());
        }
        return v;
    }
};

class Pair : public ::testing::Test {
  protected:
    Daemon a, b;
    std::unique_ptr<e2e::Process> emu;

    std::string rec() const { return a.root.path() + "/emu.record"; }
    std::string air() const { return a.root.path() + "/air.record"; }

    void start(std::vector<std::string> emu_opts = {}) {
        std::vector<std::string> argv = {EMU_BIN,
                                         "--record",
                                         rec(),
                                         "--ctl",
                                         a.root.path() + "/emu.ctl",
                                         "--ready-file",
                                         a.root.path() + "/emu.ready",
                                         "--air-record",
                                         air(),
                                         "--pty",
                                         a.root.file("/dev/ttyHS0"),
                                         "--bdaddr",
                                         kA};
        // a controller's options follow its --pty: both get the same
        argv.insert(argv.end(), emu_opts.begin(), emu_opts.end());
        for (const char* o : {"--pty", "", "--bdaddr", kB}) argv.push_back(o);
        argv[argv.size() - 3] = b.root.file("/dev/ttyHS0");
        argv.insert(argv.end(), emu_opts.begin(), emu_opts.end());
        emu = std::make_unique<e2e::Process>(a.root, argv, std::map<std::string, std::string>{}, kScale);
        ASSERT_TRUE(wait_until([&] { return a.root.exists("/emu.ready"); }, 5s)) << emu->output();
        for (Daemon* d : {&a, &b}) {
            d->root.set_prop("persist.service.qntr.bt.mac", d == &a ? "00112200000A" : "00112200000B");
            d->proc = std::make_unique<e2e::Process>(
                d->root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
                std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}}, kScale);
        }
        for (Daemon* d : {&a, &b}) {
            ASSERT_TRUE(wait_until([&] { return d->root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
                << d->proc->output();
            ASSERT_TRUE(d->root.wait_for_log("vmkd-test: listening", 10s));
        }
        // both are up once each controller answered its last bring-up reads
        ASSERT_TRUE(wait_until([&] { return count("0 FC79") >= 1 && count("1 FC79") >= 1; }, 30s));
        // connectable and discoverable once up (a reset would clear it)
        for (Daemon* d : {&a, &b}) {
            size_t n = d->lines("vmkd-test: scan -> 1");
            d->send("scan 3");
            ASSERT_TRUE(d->wait_lines("vmkd-test: scan -> 1", n + 1));
        }
        ASSERT_TRUE(wait_until([&] { return count("0 0C1A") >= 1 && count("1 0C1A") >= 1; }, 10s));
    }
    // command record lines of one controller ("0 0413") or any ("0413")
    int count(const std::string& what) const {
        std::ifstream f(rec());
        std::string line;
        int n = 0;
        while (std::getline(f, line)) n += line.find(" " + what + " ") != std::string::npos;
        return n;
    }
    std::vector<std::string> record_ops(const std::string& ctrl) const {
        std::ifstream f(rec());
        std::string line, ms, c, op;
        std::vector<std::string> out;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            if (in >> ms >> c >> op && c == ctrl) out.push_back(op);
        }
        return out;
    }
    std::string air_text() const {
        std::ifstream f(air());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    size_t air_lines(const std::string& text) const {
        std::istringstream in(air_text());
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) n += line.find(text) != std::string::npos;
        return n;
    }
    // A pages B and both see the link
    void connect() {
        size_t before = air_lines(" conn c0 ");
        a.send(std::string("page ") + kB);
        ASSERT_TRUE(wait_until([&] { return air_lines(" conn c0 ") > before; }, 20s)) << air_text();
        ASSERT_TRUE(wait_until(
            [&] {
                size_t n = a.lines("vmkd-test: link up");
                a.send(std::string("link ") + kB);
                return a.wait_lines("vmkd-test: link up", n + 1, 300ms);
            },
            10s));
        // once the A2MP channel is up, the AMP manager gives a link without channels a 7 s
        // idle time-out: these links are held for as long as a test needs them (the paging
        // side always has the channel; the paged side is given a moment for it)
        for (Daemon* d : {&a, &b}) {
            bool up = wait_until(
                [&] {
                    // counted before asking: the answer can be in before the count
                    size_t n = d->lines("vmkd-test: amp rh ");
                    d->send("amp-rh");
                    return d->wait_lines("vmkd-test: amp rh ", n + 1, 300ms);
                },
                d == &a ? 30s : 5s);
            if (d == &a) ASSERT_TRUE(up);
            size_t held = d->lines("vmkd-test: l2c-idle -> 1");
            d->send(std::string("l2c-idle ") + (d == &a ? kB : kA) + " 65535");
            ASSERT_TRUE(d->wait_lines("vmkd-test: l2c-idle -> 1", held + 1));
        }
    }
    void disconnect() {
        size_t before = air_lines(" disc c1 ");
        a.send(std::string("disc ") + kB);
        ASSERT_TRUE(wait_until([&] { return air_lines(" disc c1 ") > before; }, 20s)) << air_text();
        settle(a);
        settle(b);
    }
    // The air record shows what a controller sent, not what its host has handled yet: a
    // command's answer, which comes after every event sent before it, shows the host is done.
    void settle(Daemon& d) {
        size_t before = d.lines("vmkd-test: tx power");
        d.send("read-tx-power");
        ASSERT_TRUE(d.wait_lines("vmkd-test: tx power", before + 1, 10s)) << d.proc->output();
    }
    void TearDown() override {
        for (Daemon* d : {&a, &b})
            if (d->proc && d->proc->running()) {
                d->proc->signal(SIGTERM);
                int code = -1;
                EXPECT_TRUE(d->proc->wait_exit(20s, &code));
            }
        // no secret may have reached either log
        for (Daemon* d : {&a, &b})
            for (auto& l : d->root.log_lines()) {
                EXPECT_EQ(std::string::npos, l.find("97531")) << l;
                EXPECT_EQ(std::string::npos, l.find("SecretPin")) << l;
                for (auto& v : secrets_) EXPECT_EQ(std::string::npos, l.find(v)) << l;
            }
    }
    std::string last_air(const std::string& text) const {
        std::istringstream in(air_text());
        std::string line, v;
        while (std::getline(in, line))
            if (line.find(text) != std::string::npos) v = line;
        return v;
    }
    void role_switch(const char* pause, const std::vector<std::string>& want);
    std::vector<std::string> secrets_;  // values shown during the test, kept out of the logs
};

TEST_F(Pair, NumericComparisonGivesBothTheSameValueAndKeyAndABondedPairIsNotAskedAgain) {
    start();
    a.send("sec-app confirm=ask io=1");
    b.send("sec-app confirm=ask io=1");
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec confirm-request", 1, 30s)) << air_text();
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec confirm-request", 1, 30s)) << air_text();
    std::string va = a.shown("confirm", kB), vb = b.shown("confirm", kA);
    ASSERT_EQ(6u, va.size());
    EXPECT_EQ(va, vb);
    secrets_.push_back(va);
    EXPECT_NE(std::string::npos, a.last("confirm-request").find("just_works 0"));
    a.send(std::string("confirm ") + kB + " yes");
    b.send(std::string("confirm ") + kA + " yes");
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 0", 1))
        << air_text();
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec link-key ") + kB + " type 5", 1));
    ASSERT_TRUE(b.wait_lines(std::string("vmkd-test: sec link-key ") + kA + " type 5", 1));
    EXPECT_EQ(1u, air_lines(" status 0x00 key 0x05"));
    a.send(std::string("sec-flags ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec-flags known", 1));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: sec-flags known").find("key-type 5"));

    // bonded: the next connection answers the controller's question with the stored key
    disconnect();
    connect();
    int replies = count("040B");
    a.send(std::string("encrypt ") + kB);
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec result ") + kB + " 0", 1)) << air_text();
    EXPECT_EQ(replies + 2, count("040B"));  // both ends gave a key, and the emulator found them equal
    EXPECT_EQ(1u, a.lines("vmkd-test: sec confirm-request"));
    EXPECT_EQ(1u, b.lines("vmkd-test: sec confirm-request"));
    EXPECT_EQ(1u, air_lines(" pair c"));

    // the bond deleted: the next connection pairs again
    disconnect();
    a.send(std::string("sec-delete ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec-delete -> 1", 1));
    connect();
    a.send(std::string("encrypt ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec confirm-request", 2, 30s)) << air_text();
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec confirm-request", 2, 30s));
    secrets_.push_back(a.shown("confirm", kB));
    a.send(std::string("confirm ") + kB + " yes");
    b.send(std::string("confirm ") + kA + " yes");
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec result ") + kB + " 0", 2)) << air_text();
    EXPECT_EQ(2u, air_lines(" pair c"));
}

TEST_F(Pair, PasskeyEntryWithEqualAndWithDifferentPasskeys) {
    start();
    // A types, B shows
    a.send("sec-app io=2");
    b.send("sec-app io=1");
    struct {
        const char* what;
        int offset;  // added to the shown passkey
        const char* result;
    } cases[] = {{"equal", 0, " result 0"}, {"different", 1, " result 5"}};
    size_t n = 0;
    for (auto& c : cases) {
        n++;
        a.send(std::string("bond ") + kB);
        ASSERT_TRUE(a.wait_lines("vmkd-test: sec passkey-request", n, 30s)) << c.what << air_text();
        ASSERT_TRUE(b.wait_lines("vmkd-test: sec passkey-notif", n, 30s)) << c.what;
        std::string shown = b.shown("passkey", kA);
        ASSERT_EQ(6u, shown.size()) << c.what;
        secrets_.push_back(shown);
        a.send(std::string("passkey ") + kB + " " + std::to_string((std::stoi(shown) + c.offset) % 1000000));
        ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + c.result, 1, 20s))
            << c.what << air_text();
        if (c.offset == 0) {
            EXPECT_TRUE(b.wait_lines(std::string("vmkd-test: sec link-key ") + kA + " type 5", 1)) << c.what;
            // the next bonding starts from no link and no key
            disconnect();
            a.send(std::string("sec-delete ") + kB);
            b.send(std::string("sec-delete ") + kA);
            ASSERT_TRUE(b.wait_lines("vmkd-test: sec-delete -> 1", 1));
        } else {
            EXPECT_TRUE(b.wait_lines(std::string("vmkd-test: sec sp-complete ") + kA + " status 10", 1))
                << c.what;
            // the failed bonding took its link down and both ends are idle again
            EXPECT_TRUE(wait_until([&] { return air_lines(" disc c1 ") >= 2; }, 20s)) << air_text();
        }
    }
    EXPECT_EQ(1u, air_lines(" status 0x00 key 0x05"));
    EXPECT_EQ(1u, air_lines(" status 0x05 key -"));
}

TEST_F(Pair, LegacyPinPairingWithEqualAndWithDifferentPins) {
    start({"--ssp", "off"});
    a.send("sec-app");
    b.send("sec-app");
    struct {
        const char* what;
        const char* pin_a;
        const char* pin_b;
        const char* result;
    } cases[] = {{"equal", "SecretPin1", "SecretPin1", " result 0"},
                 {"different", "SecretPin1", "SecretPin2", " result 5"}};
    size_t n = 0;
    for (auto& c : cases) {
        n++;
        connect();
        a.send(std::string("bond ") + kB);
        ASSERT_TRUE(a.wait_lines("vmkd-test: sec pin-request", n, 30s)) << c.what << air_text();
        a.send(std::string("pin ") + kB + " " + c.pin_a);
        ASSERT_TRUE(b.wait_lines("vmkd-test: sec pin-request", n, 30s)) << c.what;
        b.send(std::string("pin ") + kA + " " + c.pin_b);
        ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + c.result, 1, 20s))
            << c.what << air_text();
        if (n == 1) {
            EXPECT_TRUE(a.wait_lines(std::string("vmkd-test: sec link-key ") + kB + " type 0", 1));
            EXPECT_TRUE(b.wait_lines(std::string("vmkd-test: sec link-key ") + kA + " type 0", 1));
            disconnect();
            a.send(std::string("sec-delete ") + kB);
            b.send(std::string("sec-delete ") + kA);
            ASSERT_TRUE(b.wait_lines("vmkd-test: sec-delete -> 1", 1));
        } else {
            // the failed bonding drops its link; the other end hears of it
            EXPECT_TRUE(
                b.wait_lines(std::string("vmkd-test: sec auth-complete ") + kA + " result 19", 1, 20s))
                << air_text();
        }
    }
    EXPECT_EQ(2u, air_lines(" legacy"));
}

TEST_F(Pair, OutOfBandData) {
    start();
    a.send("sec-app oob=1");
    b.send("sec-app oob=1");
    a.send("oob-read");
    b.send("oob-read");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec local-oob status 0", 1));
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec local-oob status 0", 1));
    std::string oa = a.shown("oob", "00:00:00:00:00:00"), ob = b.shown("oob", "00:00:00:00:00:00");
    ASSERT_EQ(65u, oa.size());
    ASSERT_EQ(65u, ob.size());
    EXPECT_NE(oa, ob);
    secrets_.push_back(oa.substr(0, 12));
    secrets_.push_back(ob.substr(33, 12));
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec oob-request", 1, 30s)) << air_text();
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec oob-request", 1, 30s)) << air_text();
    a.send(std::string("oob-reply ") + kB + " " + ob);
    b.send(std::string("oob-reply ") + kA + " " + oa);
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 0", 1))
        << air_text();
    EXPECT_TRUE(b.wait_lines(std::string("vmkd-test: sec link-key ") + kA + " type 5", 1));
    EXPECT_EQ(1u, air_lines(" oob"));
}

TEST_F(Pair, CancelledAndTimedOutPairingsEndCleanlyOnBothSides) {
    // the emulator waits longer than the daemon's 35 s pairing timer
    start({"--ssp", "off", "--lmp-timeout", "60000"});
    a.send("sec-app");
    b.send("sec-app");
    connect();
    // nobody answers A's PIN request: after 35 s (3.5 s here) A refuses and reports
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec pin-request", 1, 30s)) << air_text();
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 8", 1, 30s))
        << air_text();
    EXPECT_TRUE(wait_until([&] { return count("0 040E") >= 1; }, 10s));
    EXPECT_EQ(0u, b.lines("vmkd-test: sec pin-request"));  // B was never asked
    // the refused pairing is over for the emulator too, and a new bonding works at once
    ASSERT_TRUE(wait_until([&] { return air_lines(" status 0x06 key -") >= 1; }, 20s)) << air_text();
    settle(a);
    // cancelled while A's user is asked for the PIN
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec pin-request", 2, 30s)) << air_text();
    a.send(std::string("bond-cancel ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec bond-cancel result 0", 1));
    // the controller's request was refused with it: the pairing is over on the air too
    ASSERT_TRUE(wait_until([&] { return air_lines(" status 0x06 key -") >= 2; }, 20s)) << air_text();
    settle(a);
    // B refuses its PIN: both end, B's refusal reaches A as a missing PIN
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec pin-request", 3, 30s)) << air_text();
    a.send(std::string("pin ") + kB + " SecretPin1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec pin-request", 1, 30s)) << air_text();
    b.send(std::string("pin ") + kA + " -");
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 6", 1, 30s))
        << air_text();
    // finally a bonding that succeeds: nothing was left behind
    connect();
    a.send("sec-app pin=SecretPin3");
    b.send("sec-app pin=SecretPin3");
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 0", 1, 30s))
        << air_text();
}

TEST_F(Pair, NumericComparisonRefusedOrTimedOutEndsOnBothSides) {
    start({"--lmp-timeout", "60000"});
    a.send("sec-app confirm=ask");
    b.send("sec-app confirm=ask");
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec confirm-request", 1, 30s)) << air_text();
    secrets_.push_back(b.shown("confirm", kA));
    b.send(std::string("confirm ") + kA + " no");
    a.send(std::string("confirm ") + kB + " yes");
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 5", 1, 30s))
        << air_text();
    EXPECT_TRUE(b.wait_lines(std::string("vmkd-test: sec sp-complete ") + kA + " status 10", 1));
    // nobody answers: A's 35 s timer refuses, the controller ends the pairing
    ASSERT_TRUE(wait_until([&] { return air_lines(" disc c0 ") >= 1; }, 20s)) << air_text();
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec confirm-request", 2, 30s)) << air_text();
    secrets_.push_back(a.shown("confirm", kB));
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 5", 2, 30s))
        << air_text();
    EXPECT_TRUE(b.wait_lines(std::string("vmkd-test: sec sp-complete ") + kA + " status 10", 2, 20s));
}

// the role switch A asks on an encrypted link, and controller 0's encryption and switch
// commands from then on
void Pair::role_switch(const char* pause, const std::vector<std::string>& want) {
    start({"--pause-encryption", pause});
    a.send("sec-app confirm=yes");
    b.send("sec-app confirm=yes");
    connect();
    a.send(std::string("encrypt ") + kB);
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec result ") + kB + " 0", 1, 30s)) << air_text();
    ASSERT_TRUE(wait_until([&] { return air_lines(" encrypt c0 ") >= 1; }, 10s));
    size_t from = record_ops("0").size();
    a.send(std::string("switch-role ") + kB + " 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: switch-role done", 1, 20s)) << air_text();
    auto ops = record_ops("0");
    std::vector<std::string> got;
    for (size_t i = from; i < ops.size(); i++)
        if (ops[i] == "0413" || ops[i] == "080B") got.push_back(ops[i]);
    EXPECT_EQ(want, got) << air_text();
    EXPECT_EQ(0u, air_lines("refused 0x25")) << air_text();
    a.send(std::string("link ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: link up", 2));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: link up").find("role 1"));
    // encryption is on again at the end
    std::string last_enc = last_air(" encrypt c0 ");
    EXPECT_EQ(" on", last_enc.substr(last_enc.size() - 3)) << air_text();
}

TEST_F(Pair, RoleSwitchOnAnEncryptedLinkWithoutPauseEncryption) {
    role_switch("off", {"0413", "080B", "0413"});
}

TEST_F(Pair, RoleSwitchOnAnEncryptedLinkWithPauseEncryption) {
    role_switch("on", {"080B"});
}

TEST_F(Pair, LinkKeyChangeGivesBothSidesTheNewKey) {
    start();
    a.send("sec-app confirm=yes");
    b.send("sec-app confirm=yes");
    a.send(std::string("bond ") + kB);
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec auth-complete ") + kB + " result 0", 1, 30s))
        << air_text();
    size_t ka = a.lines("vmkd-test: sec link-key"), kb = b.lines("vmkd-test: sec link-key");
    a.send(std::string("change-key ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: change-key done status 0", 1, 20s)) << air_text();
    ASSERT_TRUE(a.wait_lines("vmkd-test: sec link-key", ka + 1));
    ASSERT_TRUE(b.wait_lines("vmkd-test: sec link-key", kb + 1));
    EXPECT_EQ(1u, air_lines(" keychange c0 "));
    // both ends kept the new key: a new connection authenticates with it
    disconnect();
    connect();
    a.send(std::string("encrypt ") + kB);
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: sec result ") + kB + " 0", 1, 30s)) << air_text();
    EXPECT_EQ(1u, air_lines(" pair c"));
    EXPECT_EQ(1u, air_lines(" status 0x00 key -"));  // authenticated again without a new key
}

}  // namespace
