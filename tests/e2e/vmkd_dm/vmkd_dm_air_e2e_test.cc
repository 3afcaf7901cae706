// Two daemons on one air, each driven by its own framework client through the tunnel:
// device search, names and the peer's services as the framework hears them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vmkd_two_air.h"

using namespace vmkd_air;

namespace {

class DmAir : public TwoDaemonsOnAir {
  protected:
    // runs the framework client in d's root; the steps' output in *out
    int client(Daemon& d, const std::vector<std::string>& steps, std::string* out) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "30000", "connect dm", "register dm DTUN"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return e2e::run(d.root, argv, out);
    }
    static std::vector<std::string> sig_lines(const std::string& out) {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.find("  sig ") != std::string::npos) v.push_back(l);
        return v;
    }
    void make_discoverable(Daemon& d, const std::string& name) {
        std::string out;
        ASSERT_EQ(0, client(d, {"dm-name dm " + name, "dm-mode dm discoverable"}, &out)) << out;
    }
    // a's framework listens while a pages b; returns when a's framework saw the link up
    void link_a_to_b() {
        std::string out;
        ASSERT_EQ(0, client(b, {"dm-mode dm connectable"}, &out)) << out;
        auto ac = std::make_unique<e2e::Process>(
            a.root, std::vector<std::string>{FWC_BIN, "-t", "30000", "connect dm", "register dm DTUN",
                                             std::string("dm-wait dm LINK_UP addr=") + kB});
        ASSERT_TRUE(
            wait_until([&] { return ac->output().find("registered DTUN") != std::string::npos; }, 10s))
            << ac->output();
        // no channel will run on the link: neither end may drop it as idle under the test
        for (Daemon* d : {&a, &b}) {
            d->send("l2c-idle-global 0xFFFF");
            ASSERT_TRUE(d->wait_lines("vmkd-test: l2c-idle-global -> ", 1)) << d->proc->output();
        }
        a.send(std::string("page ") + kB);
        int code = -1;
        ASSERT_TRUE(ac->wait_exit(40s, &code)) << ac->output();
        ASSERT_EQ(0, code) << ac->output() << a.proc->output();
        // and the timer of the page that made it is stopped
        a.send(std::string("l2c-idle ") + kB + " 0xFFFF");
        b.send(std::string("l2c-idle ") + kA + " 0xFFFF");
        ASSERT_TRUE(a.wait_lines("vmkd-test: l2c-idle -> 1", 1)) << a.proc->output();
        ASSERT_TRUE(b.wait_lines("vmkd-test: l2c-idle -> 1", 1)) << b.proc->output();
    }
};

TEST_F(DmAir, DiscoveryReportsEachDeviceOnceWithItsNameThenFinishes) {
    start("672:64:8:1");
    make_discoverable(b, "Bee Phone");
    std::string out;
    // what the waits do not take stays queued and is printed as unread, in arrival order; a
    // second report of the device fails the last step
    ASSERT_EQ(0, client(a,
                        {"dm-discover dm", "dm-wait dm DISCOVERY_COMPLETE timeout=60000",
                         std::string("dm-wait dm DEVICE_FOUND addr=") + vmkd_air::kB,
                         "dm-no-signal dm DEVICE_FOUND 500"},
                        &out))
        << out << a.proc->output();
    std::vector<std::string> order;
    int found_b = 0, names_b = 0;
    std::istringstream in(out);
    bool unread = false;  // the frame line before the decoded one was printed as unread
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("dm: unread", 0) == 0) unread = true;
        if (l.rfind("dm: rx", 0) == 0) unread = false;
        auto at = l.find("  sig ");
        if (at == std::string::npos) continue;
        std::string name = l.substr(at + 6, l.find('(', at) - at - 6);
        bool of_b = l.find("addr=00:11:22:00:00:0B") != std::string::npos;
        if (name == "DEVICE_FOUND" && of_b) found_b++;
        if (name == "RMT_NAME" && of_b) {
            names_b++;
            EXPECT_NE(std::string::npos, l.find("name=\"Bee Phone\"")) << l;
        }
        if (unread) order.push_back(name);
    }
    EXPECT_EQ(1, found_b) << out;
    EXPECT_GE(names_b, 1) << out;
    ASSERT_FALSE(order.empty()) << out;
    EXPECT_EQ("DISCOVERY_STARTED", order.front()) << out;
    EXPECT_EQ(1, std::count(order.begin(), order.end(), "DISCOVERY_STARTED")) << out;
    // the framework's inquiry went to controller 0
    EXPECT_GE(count(0, "0401"), 1) << "no inquiry on controller 0";
}

#ifndef VMKD_NO_TEST_ENTRY
TEST_F(DmAir, GetServicesListsThePeersServiceBits) {
    start("672:64:8:1");
    // b offers a serial port (service id 1, UUID 0x1101) and nothing else the table names
    b.send("sdp-add-spp 5 serial");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp record 0x", 1));
    std::string out;
    ASSERT_EQ(0, client(a, {std::string("dm-all-services dm ") + kB, "dm-wait dm RMT_SERVICES timeout=60000"},
                        &out))
        << out << a.proc->output();
    auto at = out.find("sig RMT_SERVICES");
    ASSERT_NE(std::string::npos, at) << out;
    std::string l = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(std::string::npos, l.find("success=1")) << l;
    auto s = l.find("services=0x");
    ASSERT_NE(std::string::npos, s) << l;
    unsigned long services = std::stoul(l.substr(s + 9), nullptr, 16);
    EXPECT_TRUE(services & (1u << 1)) << "serial port bit missing: " << l;
    // nothing b does not offer
    EXPECT_FALSE(services & (1u << 5)) << l;
    EXPECT_FALSE(services & (1u << 18)) << l;
}

// Services queries asked while a device search runs wait for it: the first is answered
// with the peer's services once the search has ended (run out, or cancelled), the second,
// asked while the first waits, is refused with success 0 at once; never a success without
// a search. A hundred rounds, the first letting the search run out.
// A link that comes up ends a running search; the link the first query opens for its SDP
// could come up during a later round's search and end it before its queries or its cancel.
// So a link to the peer is up, and stays, before the rounds.
TEST_F(DmAir, ServicesAskedDuringASearchWaitForItAndASecondIsRefused) {
    start("672:64:8:1");
    b.send("sdp-add-spp 5 serial");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp record 0x", 1));
    link_a_to_b();
    const int kRounds = 100;
    std::vector<std::string> steps;
    for (int i = 0; i < kRounds; i++) {
        steps.push_back("echo round " + std::to_string(i));
        steps.push_back("dm-discover dm");
        steps.push_back("dm-wait dm DISCOVERY_STARTED");
        steps.push_back(std::string("dm-all-services dm ") + kB);
        steps.push_back(std::string("dm-all-services dm ") + kB);
        steps.push_back("dm-wait dm RMT_SERVICES success=0 services=0");
        if (i > 0) steps.push_back("dm-cancel-discovery dm");
        steps.push_back("dm-wait dm DISCOVERY_COMPLETE timeout=60000");
        steps.push_back("dm-wait dm RMT_SERVICES success=1");
    }
    steps.push_back("dm-no-signal dm RMT_SERVICES 300");
    std::string out;
    ASSERT_EQ(0, client(a, steps, &out))
        << out.substr(out.size() > 4000 ? out.size() - 4000 : 0) << a.proc->output();
    int refused = 0, answered = 0;
    for (const std::string& l : sig_lines(out)) {
        if (l.find("sig RMT_SERVICES") == std::string::npos) continue;
        auto s = l.find("services=0x");
        ASSERT_NE(std::string::npos, s) << l;
        unsigned long services = std::stoul(l.substr(s + 9), nullptr, 16);
        if (l.find("success=0") != std::string::npos) {
            refused++;
            EXPECT_EQ(0ul, services) << l;
        } else {
            answered++;
            EXPECT_TRUE(services & (1u << 1)) << "serial port bit missing: " << l;
        }
    }
    EXPECT_EQ(kRounds, refused);
    EXPECT_EQ(kRounds, answered);
    // in each round the first query was kept, the second refused while it waited, and the
    // kept one ran once the search had ended
    stop();
    std::string kept = "postponing until the current search", refusal = "a services query already waits",
                resumed = "Resuming GetRemoteServices";
    std::string order, want;
    std::istringstream in(a.proc->output());
    for (std::string l; std::getline(in, l);) {
        if (l.find(kept) != std::string::npos) order += "K";
        if (l.find(refusal) != std::string::npos) order += "R";
        if (l.find(resumed) != std::string::npos) order += "S";
    }
    for (int i = 0; i < kRounds; i++) want += "KRS";
    EXPECT_EQ(want, order);
}
// A services query that runs with no search (here held at the controller: commands get
// no credits once its first has gone) keeps a second one asked meanwhile, and a cancel of
// discovery does not end it: both are answered, in turn, with the peer's services.
TEST_F(DmAir, ServicesQueryBeingServedKeepsASecondAndOutlivesACancel) {
    start("672:64:8:1");
    b.send("sdp-add-spp 5 serial");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp record 0x", 1));
    ASSERT_EQ(0u, emu_ctl("0:credits 0").find("ok"));
    // the daemon takes the methods in order: the local address answered means the two
    // queries and the cancel have been handled
    auto c = std::make_unique<e2e::Process>(
        a.root,
        std::vector<std::string>{
            FWC_BIN, "-t", "30000", "connect dm", "register dm DTUN", std::string("dm-all-services dm ") + kB,
            std::string("dm-all-services dm ") + kB, "dm-cancel-discovery dm", "dm-local-info dm",
            "dm-wait dm LOCAL_INFO", "dm-wait dm RMT_SERVICES success=1", "dm-wait dm RMT_SERVICES success=1",
            "dm-no-signal dm RMT_SERVICES 300"});
    ASSERT_TRUE(wait_until([&] { return c->output().find("sig LOCAL_INFO") != std::string::npos; }, 20s))
        << c->output() << a.proc->output();
    // the first query is still held before its page, the second kept, nothing answered
    EXPECT_EQ(0, count(0, "0405")) << a.proc->output();
    EXPECT_EQ(std::string::npos, c->output().find("sig RMT_SERVICES")) << c->output();
    ASSERT_EQ(0u, emu_ctl("0:credits normal").find("ok"));
    int code = -1;
    ASSERT_TRUE(c->wait_exit(40s, &code)) << c->output();
    ASSERT_EQ(0, code) << c->output() << a.proc->output();
    int answered = 0;
    for (const std::string& l : sig_lines(c->output())) {
        if (l.find("sig RMT_SERVICES") == std::string::npos) continue;
        answered++;
        auto s = l.find("services=0x");
        ASSERT_NE(std::string::npos, s) << l;
        EXPECT_TRUE(std::stoul(l.substr(s + 9), nullptr, 16) & (1u << 1)) << "serial port bit missing: " << l;
    }
    EXPECT_EQ(2, answered) << c->output();
    std::string out = a.proc->output();
    EXPECT_EQ(std::string::npos, out.find("a services query already waits")) << out;
    EXPECT_EQ(std::string::npos, out.find("no discovery in progress")) << out;
    EXPECT_NE(std::string::npos, out.find("Resuming GetRemoteServices")) << out;
}
#endif  // VMKD_NO_TEST_ENTRY

TEST_F(DmAir, ServicesOfAnUnreachableDeviceFail) {
    start("672:64:8:1");
    std::string out;
    ASSERT_EQ(
        0, client(a, {"dm-all-services dm 00:11:22:00:00:99", "dm-wait dm RMT_SERVICES timeout=60000"}, &out))
        << out << a.proc->output();
    auto at = out.find("sig RMT_SERVICES");
    ASSERT_NE(std::string::npos, at) << out;
    std::string l = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(std::string::npos, l.find("success=0")) << l;
    auto s = l.find("services=0x");
    ASSERT_NE(std::string::npos, s) << l;
    EXPECT_EQ(0ul, std::stoul(l.substr(s + 9), nullptr, 16)) << l;
}

// the first decoded line of a signal in a client's output, "" when none
static std::string sig_line(const std::string& out, const std::string& name) {
    auto at = out.find("sig " + name + "(");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

static std::string field(const std::string& line, const std::string& key) {
    auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
}

class DmBond : public DmAir {
  protected:
    // b's framework answers confirmations as told and waits for the bond's end; a bonds with b
    void bond(const std::string& b_answer, std::string* a_out, std::string* b_out, int* a_code) {
        start("672:64:8:1");
        auto bc = std::make_unique<e2e::Process>(
            b.root, std::vector<std::string>{FWC_BIN, "-t", "60000", "connect dm", "register dm DTUN",
                                             "dm-auto dm confirm " + b_answer, "dm-mode dm connectable",
                                             std::string("dm-wait dm SSP_CFM_REQ addr=") + kA,
                                             "dm-wait dm AUTH_COMP"});
        ASSERT_TRUE(
            wait_until([&] { return bc->output().find("registered DTUN") != std::string::npos; }, 10s))
            << bc->output();
        *a_code = client(a,
                         {"dm-auto dm confirm accept", std::string("dm-bond dm ") + kB,
                          std::string("dm-wait dm SSP_CFM_REQ addr=") + kB,
                          std::string("dm-wait dm AUTH_COMP addr=") + kB + " timeout=60000"},
                         a_out);
        int code = -1;
        EXPECT_TRUE(bc->wait_exit(60s, &code)) << bc->output();
        *b_out = bc->output();
        EXPECT_EQ(0, code) << *b_out;
    }
};

TEST_F(DmBond, NumericComparisonOnBothFrameworksEndsBondedWithTheKeyKept) {
    std::string ao, bo;
    int code = -1;
    bond("accept", &ao, &bo, &code);
    ASSERT_EQ(0, code) << ao << a.proc->output();
    std::string ca = sig_line(ao, "SSP_CFM_REQ"), cb = sig_line(bo, "SSP_CFM_REQ");
    ASSERT_FALSE(ca.empty()) << ao;
    ASSERT_FALSE(cb.empty()) << bo;
    // numeric comparison: both show the same number, not just works
    EXPECT_EQ(field(ca, "value"), field(cb, "value")) << ca << "\n" << cb;
    EXPECT_EQ("0", field(ca, "just_works")) << ca;
    std::string aa = sig_line(ao, "AUTH_COMP"), ab = sig_line(bo, "AUTH_COMP");
    EXPECT_EQ("0", field(aa, "status")) << aa;
    EXPECT_EQ("1", field(aa, "key_present")) << aa;
    EXPECT_EQ("1", field(ab, "key_present")) << ab;
    // both ends hold one key
    EXPECT_EQ(field(aa, "key"), field(ab, "key")) << aa << "\n" << ab;
    EXPECT_EQ(32u, field(aa, "key").size()) << aa;
    // the link came up on the framework too
    EXPECT_NE(std::string::npos, ao.find(std::string("sig LINK_UP(55) addr=") + "00:11:22:00:00:0B")) << ao;
}

TEST_F(DmBond, RefusedConfirmationEndsTheBondWithAFailure) {
    std::string ao, bo;
    int code = -1;
    bond("refuse", &ao, &bo, &code);
    ASSERT_EQ(0, code) << ao << a.proc->output();
    std::string aa = sig_line(ao, "AUTH_COMP");
    // the controller's authentication failure
    EXPECT_EQ("5", field(aa, "status")) << aa;
    EXPECT_EQ("0", field(aa, "key_present")) << aa;
}

TEST_F(DmBond, BondWithAnUnreachableDeviceFails) {
    start("672:64:8:1");
    std::string out;
    ASSERT_EQ(0, client(a,
                        {"dm-bond dm 00:11:22:00:00:99",
                         "dm-wait dm AUTH_COMP addr=00:11:22:00:00:99 timeout=60000"},
                        &out))
        << out << a.proc->output();
    std::string aa = sig_line(out, "AUTH_COMP");
    // the controller's page time-out
    EXPECT_EQ("4", field(aa, "status")) << aa;
    EXPECT_EQ("0", field(aa, "key_present")) << aa;
}

#ifndef VMKD_NO_TEST_ENTRY
TEST_F(DmBond, TheFrameworksBondsReachTheCoreAgainAfterARestart) {
    std::string ao, bo;
    int code = -1;
    bond("accept", &ao, &bo, &code);
    ASSERT_EQ(0, code) << ao;
    std::string aa = sig_line(ao, "AUTH_COMP");
    std::string key = field(aa, "key"), type = field(aa, "key_type");
    ASSERT_EQ(32u, key.size()) << aa;
    // a's daemon restarts; the framework keeps the bond and hands it back
    a.proc->signal(SIGTERM);
    int exit_code = -1;
    ASSERT_TRUE(a.proc->wait_exit(20s, &exit_code));
    size_t listening = a.lines("vmkd-test: listening");
    a.proc = std::make_unique<e2e::Process>(
        a.root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
        std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}}, kScale);
    ASSERT_TRUE(a.wait_lines("vmkd-test: listening", listening + 1)) << a.proc->output();
    std::string out;
    ASSERT_TRUE(wait_until([&] { return client(a, {}, &out) == 0; }, 30s)) << out;
    // the new core does not know the peer until the framework says so
    a.send(std::string("sec-flags ") + kB);
    EXPECT_TRUE(a.wait_lines("vmkd-test: sec-flags unknown", 1));
    ASSERT_EQ(0, client(a, {std::string("dm-add-dev dm ") + kB + " " + key + " " + type}, &out)) << out;
    ASSERT_TRUE(wait_until(
        [&] {
            a.send(std::string("sec-flags ") + kB);
            return a.wait_lines("vmkd-test: sec-flags known", 1, 1s);
        },
        10s));
    // the link key is known, of the bond's type
    std::string l = a.last("vmkd-test: sec-flags known");
    unsigned f = std::stoul(l.substr(l.find("0x")), nullptr, 16);
    EXPECT_TRUE(f & 0x10) << l;
    EXPECT_NE(std::string::npos, l.find("key-type " + type)) << l;
}

class DmPower : public DmAir {};

// The policy table on a real link: an audio gateway connection asks for sniff after its
// delay, its SCO makes the link active again, and sniff follows once the SCO is gone.
TEST_F(DmPower, AudioGatewayConnectionPutsTheLinkInSniffAsThePolicySays) {
    start("672:64:8:1");
    link_a_to_b();
    ASSERT_EQ(0, count(0, "0803")) << "no sniff before a profile says anything";
    a.send(std::string("dm-conn 0 5 0 ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: dm-conn -> 0", 1)) << a.proc->output();
    // sniff set 0 {800, 400} after 5 s of the daemon's scaled clock
    ASSERT_TRUE(wait_until([&] { return count(0, "0803") >= 1; }, 30s)) << a.proc->output();
    // SCO opens: the link goes active (exit sniff) and stays so
    a.send(std::string("dm-conn 4 5 0 ") + kB);
    ASSERT_TRUE(wait_until([&] { return count(0, "0804") >= 1; }, 30s)) << a.proc->output();
    int sniffs = count(0, "0803");
    // SCO closes: sniff again after the delay
    a.send(std::string("dm-conn 5 5 0 ") + kB);
    ASSERT_TRUE(wait_until([&] { return count(0, "0803") > sniffs; }, 30s)) << a.proc->output();
    // the sniff asked for is parameter set 0: max 800, min 400 slots
    std::ifstream rec_file(rec());
    bool set0 = false;
    for (std::string line; std::getline(rec_file, line);)
        if (line.find(" 0 0803 ") != std::string::npos && line.find("2003900104000100") != std::string::npos)
            set0 = true;
    EXPECT_TRUE(set0) << "sniff without set 0's intervals";
}

// The SCO opens while a's sniff command is still unanswered (the controller's replies crawl
// out a byte at a time): the active request must not be lost, the link leaves sniff.
TEST_F(DmPower, ScoOpenedBeforeTheSniffCommandIsAnsweredStillMakesTheLinkActive) {
    start("672:64:8:1");
    link_a_to_b();
    ASSERT_EQ(0u, emu_ctl("0:split 1 200").find("ok"));
    a.send(std::string("dm-conn 0 5 0 ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: dm-conn -> 0", 1)) << a.proc->output();
    ASSERT_TRUE(wait_until([&] { return count(0, "0803") >= 1; }, 30s)) << a.proc->output();
    a.send(std::string("dm-conn 4 5 0 ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: dm-conn -> 0", 2)) << a.proc->output();
    ASSERT_EQ(0u, emu_ctl("0:split off").find("ok"));
    ASSERT_TRUE(wait_until([&] { return count(0, "0804") >= 1; }, 30s)) << a.proc->output();
    // the controller has the link active again
    ASSERT_TRUE(wait_until([&] { return emu_ctl("0:links").find("mode active") != std::string::npos; }, 10s))
        << emu_ctl("0:links");
}

#endif  // VMKD_NO_TEST_ENTRY

// The framework's SDP records: the record gets a handle, its service class reaches the
// EIR, and removing it answers removed.
TEST_F(DmAir, FrameworkSdpRecordIsAddedToTheEirAndRemoved) {
    start("672:64:8:1");
    std::string out;
    ASSERT_EQ(0, client(a,
                        {"dm-sdp-add dm 1=35:03:19:11:2f 0x100=text:Phonebook",
                         "dm-wait dm ADD_SDP_RECORD timeout=10000"},
                        &out))
        << out << a.proc->output();
    std::string l = sig_line(out, "ADD_SDP_RECORD");
    std::string h = field(l, "handle");
    ASSERT_FALSE(h.empty()) << l;
    EXPECT_NE(0ul, std::stoul(h, nullptr, 16)) << l;
    // the last EIR written to a's controller
    auto last_eir = [&] {
        std::ifstream f(rec());
        std::string eir;
        for (std::string line; std::getline(f, line);) {
            std::istringstream in(line);
            std::string ms, c, o, n, p;
            in >> ms >> c >> o >> n >> p;
            if (c == "0" && o == "0C52") eir = p;
        }
        return eir;
    };
    // its service class, the phonebook server 0x112F, is announced (little-endian in the list)
    EXPECT_TRUE(wait_until([&] { return last_eir().find("2f11") != std::string::npos; }, 10s)) << last_eir();
    // a bad attribute entry: no record
    ASSERT_EQ(
        0, client(a, {"dm-sdp-add dm 1=35:09:19", "dm-wait dm ADD_SDP_RECORD handle=0 timeout=10000"}, &out))
        << out;
    ASSERT_EQ(0, client(a,
                        {"dm-sdp-remove dm " + h, "dm-wait dm REMOVE_SDP_RECORD removed=1 timeout=10000",
                         "dm-sdp-remove dm " + h, "dm-wait dm REMOVE_SDP_RECORD removed=0 timeout=10000"},
                        &out))
        << out;
    EXPECT_TRUE(wait_until([&] { return last_eir().find("2f11") == std::string::npos; }, 10s)) << last_eir();
}

TEST_F(DmAir, ResolveNameAndLocalOobKeys) {
    start("672:64:8:1");
    make_discoverable(b, "Bee Name");
    std::string out;
    ASSERT_EQ(0, client(a,
                        {std::string("dm-resolve-name dm ") + kB,
                         std::string("dm-wait dm RMT_NAME addr=") + kB + " name=Bee Name timeout=30000",
                         "dm-local-oob dm", "dm-wait dm LOCAL_OOB_KEYS timeout=10000",
                         // held keys are not read again
                         "dm-local-oob dm", "dm-no-signal dm LOCAL_OOB_KEYS 1000"},
                        &out))
        << out << a.proc->output();
    std::string l = sig_line(out, "LOCAL_OOB_KEYS");
    EXPECT_EQ(32u, field(l, "hash").size()) << l;
    EXPECT_NE(std::string(32, '0'), field(l, "hash")) << l;
}

// The peer's Device ID records as the framework reads them: the count, then one record
// signal each, from the records b publishes from its configuration file.
TEST_F(DmAir, DeviceIdRecordsOfThePeer) {
    b.root.write_file(
        "/etc/bluetooth/did.conf",
        "[DID]\nrecordNumber = 1\nprimaryRecord = true\nvendorId = 0x000F\nvendorIdSource = 1\n"
        "productId = 0x1200\nversion = 0x0101\nserviceDescription = BeePhone\n"
        "[DID]\nrecordNumber = 2\nprimaryRecord = false\nvendorId = 0x1234\nvendorIdSource = 2\n"
        "productId = 0x0042\nversion = 0x0200\n");
    start("672:64:8:1");
    std::string out;
    ASSERT_EQ(0,
              client(a,
                     {std::string("dm-di-info dm ") + kB,
                      std::string("dm-wait dm FETCH_REMOTE_DI_INFO addr=") + kB + " result=0 timeout=30000",
                      "dm-wait dm FETCH_REMOTE_DI_REC index=1 timeout=5000",
                      "dm-wait dm FETCH_REMOTE_DI_REC index=2 timeout=5000"},
                     &out))
        << out << a.proc->output();
    EXPECT_EQ("2", field(sig_line(out, "FETCH_REMOTE_DI_INFO"), "records")) << out;
    // both records, in either order of the peer's database
    bool primary = false, second = false;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.find("sig FETCH_REMOTE_DI_REC(") == std::string::npos) continue;
        EXPECT_EQ("0", field(l, "status")) << l;
        EXPECT_EQ("0x0103", field(l, "spec_id")) << l;
        if (field(l, "vendor") == "15") {
            primary = true;
            EXPECT_EQ("1", field(l, "primary")) << l;
            EXPECT_EQ("0x1200", field(l, "product")) << l;
            EXPECT_NE(std::string::npos, l.find("description=\"BeePhone\"")) << l;
        }
        if (field(l, "vendor") == "4660") {
            second = true;
            EXPECT_EQ("0", field(l, "primary")) << l;
            EXPECT_EQ("2", field(l, "vendor_id_source")) << l;
        }
    }
    EXPECT_TRUE(primary && second) << out;
}

TEST_F(DmAir, DeviceIdOfAnUnreachableDeviceFails) {
    start("672:64:8:1");
    std::string out;
    ASSERT_EQ(0, client(a,
                        {"dm-di-info dm 00:11:22:00:00:99",
                         "dm-wait dm FETCH_REMOTE_DI_INFO addr=00:11:22:00:00:99 timeout=60000",
                         "dm-no-signal dm FETCH_REMOTE_DI_REC 500"},
                        &out))
        << out << a.proc->output();
    std::string l = sig_line(out, "FETCH_REMOTE_DI_INFO");
    EXPECT_EQ("1", field(l, "result")) << l;
    EXPECT_EQ("0", field(l, "records")) << l;
}

#ifndef VMKD_NO_TEST_ENTRY
// the record's time (ms) of the first command with that opcode on a controller after line
// index from, -1 when none
static long record_ms(const std::string& rec_path, int ctrl, const std::string& op, int from = 0) {
    std::ifstream f(rec_path);
    std::string line;
    for (int i = 0; std::getline(f, line); i++) {
        if (i < from) continue;
        std::istringstream in(line);
        std::string ms, c, o;
        in >> ms >> c >> o;
        if (c == std::to_string(ctrl) && o == op) return std::stol(ms);
    }
    return -1;
}

// The framework switches Bluetooth off with a link up: scans stop at once, the profiles get
// their time, then the link is dropped and the device manager reports itself disabled.
TEST_F(DmBond, DisableWithALinkUpDropsItAfterTheProfilesTime) {
    a.root.set_prop("service.qntr.bt.soft_onoff", "1");
    std::string ao, bo;
    int bond_code = -1;
    bond("accept", &ao, &bo, &bond_code);
    ASSERT_EQ(0, bond_code) << ao;
    // a channel on the bonded link: it is not idle, so only the disable's own timer drops it
    for (Daemon* d : {&a, &b}) d->send("l2c-idle-global 0xFFFF");
    a.send(std::string("l2c-idle ") + kB + " 0xFFFF");
    b.send(std::string("l2c-idle ") + kA + " 0xFFFF");
    b.send("l2c-listen 0x1001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: l2c-listen -> ", 1)) << b.proc->output();
    a.send(std::string("l2c-connect 0x1001 ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c open cid", 1)) << a.proc->output();
    int before = 0;
    {
        std::ifstream f(rec());
        for (std::string l; std::getline(f, l);) before++;
    }
    ASSERT_EQ(0, count(0, "0406"));
    std::string out;
    ASSERT_EQ(0, e2e::run(a.root, {FWC_BIN, "bt-disable"}, &out)) << out;
    ASSERT_TRUE(a.wait_lines("zqe_main_soft_onoff_handler:BTA Disabled now", 1, 60s)) << a.proc->output();
    ASSERT_TRUE(wait_until([&] { return count(0, "0406") >= 1; }, 30s)) << "the link was not dropped";
    long scans_off = record_ms(rec(), 0, "0C1A", before), dropped = record_ms(rec(), 0, "0406", before);
    ASSERT_GE(scans_off, 0);
    // the 5 s the profiles are given, on the daemon's clock (scaled by up to 10)
    EXPECT_GE(dropped - scans_off, 5000 / 10 - 50) << "dropped before the profiles' time";
    // the peer saw the link go
    EXPECT_TRUE(b.wait_lines("BTA_DM_LINK_DOWN_EVT::bdaddr 00:11:22:00:00:0a", 1)) << b.proc->output();
}
#endif  // VMKD_NO_TEST_ENTRY

}  // namespace
