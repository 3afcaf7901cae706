// A's file transfer server, enabled and answered by the framework (bt_framework_client on
// subsystem FTPS), reached by obexftp over real RFCOMM through B's relay: listings that
// xmllint accepts, put and get with equal SHA-256, folders made and trees deleted, refusals,
// and every OBEX packet decoded by tshark.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

// an access answer: operation, then 1 allow / 0 refuse
struct Answer {
    int oper;
    int access;
};

class FtsAir : public TwoDaemonsOnAir {
  protected:
    std::string served;  // A's root folder, on the host
    std::string work;    // obexftp's folder
    int port = 0;
    int channel = 0;
    std::unique_ptr<e2e::Process> fw;
    bool default_root = false;  // no root setting: the server serves /mnt/sdcard

    void SetUp() override {
        umask(0);  // folders the server makes keep every bit for the other users' check
        a.root.set_prop("service.qntr.bt.activation", "1");
        a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        if (!default_root) a.root.set_prop("service.qntr.bt.FTS_ROOT_FOLDER", "/sdcard/bt");
        served = a.root.path() + (default_root ? "/mnt/sdcard" : "/sdcard/bt");
        ASSERT_EQ(0, system(("mkdir -p '" + served + "' '" + a.root.path() +
                             "/data/misc/bluetoothd' && chmod 0777 '" + served + "'")
                                .c_str()));
        work = b.root.path() + "/work";
        ASSERT_EQ(0, mkdir(work.c_str(), 0777));
    }
    void TearDown() override {
        if (fw && fw->running()) fw->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    void browselist(const std::vector<std::string>& names) {
        std::ofstream f(a.root.path() + "/data/misc/bluetoothd/browselist.txt");
        for (auto& n : names) f << n << "\n";
    }
    // the framework registers FTPS, enables the server and answers the access requests in
    // order; waits for its end
    void framework(const std::vector<Answer>& answers, bool enable = false) {
        std::vector<std::pair<int, int>> pairs;
        for (auto& x : answers) pairs.emplace_back(x.oper, x.access);
        auto argv = server_framework(FWC_BIN, {"FTPS", 0x1143, 0x11CA, 0x11CF, 0x1147}, pairs, enable, 30000);
        fw = std::make_unique<e2e::Process>(a.root, argv);
        // the daemon drops what it sends while no framework is attached
        EXPECT_TRUE(wait_until(
            [&] { return fw->output().find("registered FTPS result 0") != std::string::npos; }, 10s))
            << fw->output();
    }
    ::testing::AssertionResult framework_done() {
        int code = -1;
        if (!fw->wait_exit(40s, &code) || code != 0)
            return ::testing::AssertionFailure() << "framework:\n" << fw->output();
        return ::testing::AssertionSuccess();
    }
    void up() {
        start("672:64:8:1");
        ASSERT_TRUE(a.wait_lines("VMK_IF_RegisterSubSystem result = 0 vmk_if_fts_handle", 1, 30s))
            << a.proc->output();
        framework({}, true);
        ASSERT_TRUE(framework_done());
        ASSERT_TRUE(a.wait_lines("FTS:  SDP Registered", 1, 10s)) << a.proc->output();
        ASSERT_TRUE(relay_to_server("0x1106", "OBEX File Transfer", &channel, &port));
    }
    // obexftp's report, its progress spinner left out; it ends with 255 also when it succeeded,
    // and names each failed step with "failed"
    std::string obexftp(const std::string& args) {
        std::string out = sh("cd '" + work + "' && timeout 60 obexftp -n 127.0.0.1:" + std::to_string(port) +
                             " " + args + " 2>&1; echo rc=$?");
        return std::regex_replace(out, std::regex("[-|/\\\\]{4,}"), "");
    }
    // a file that is not there reads as empty: obexftp writes nothing for an empty object
    static std::string sha(const std::string& path) {
        return sh("cat '" + path + "' 2>/dev/null | sha256sum | cut -c1-64").substr(0, 64);
    }
    static std::string listing_of(const std::string& out) {
        auto s = out.find("<?xml");
        auto e = out.find("</folder-listing>");
        return s == std::string::npos || e == std::string::npos ? "" : out.substr(s, e + 17 - s);
    }
    ::testing::AssertionResult xml_ok(const std::string& xml) {
        std::ofstream(work + "/listing.xml") << xml;
        std::string out = sh("xmllint --noout '" + work + "/listing.xml' 2>&1; echo rc=$?");
        if (out.find("rc=0") == std::string::npos) return ::testing::AssertionFailure() << out << xml;
        return ::testing::AssertionSuccess();
    }
    // rfcomm channel read as OBEX
    int obex_count(int c, const std::string& filter) {
        return atoi(sh("tshark -o btrfcomm.rfcomm.decode_by.enabled:TRUE -o 'uat:rfcomm_channels:\"" +
                       std::to_string(channel) + "\",\"obex\"' -r '" + cap(c) + "' -Y '" + filter +
                       "' 2>/dev/null | wc -l")
                        .c_str());
    }
};

TEST_F(FtsAir, ListingsPutsGetsFoldersAndDeletesThroughObexftp) {
    ASSERT_NO_FATAL_FAILURE(up());
    // what the folder holds: listed files, an unlisted one, a folder, a link
    std::ofstream(served + "/a.txt") << "a";
    std::ofstream(served + "/b&c'd.txt") << "hello";
    std::ofstream(served + "/hidden.bin") << "x";
    ASSERT_EQ(0, mkdir((served + "/sub").c_str(), 0777));
    ASSERT_EQ(0, symlink("/etc", (served + "/lnk").c_str()));
    browselist({"a.txt", "b&c'd.txt", "lnk"});

    framework({{0, 1}});
    std::string out = obexftp("-l");
    ASSERT_TRUE(framework_done()) << out;
    std::string xml = listing_of(out);
    ASSERT_TRUE(xml_ok(xml));
    EXPECT_EQ(
        0u, xml.find("<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
                     "<folder-listing version=\"1.0\">\n"))
        << xml;
    EXPECT_EQ(std::string::npos, xml.find("parent-folder")) << xml;  // at the root
    EXPECT_NE(std::string::npos, xml.find(" <folder name=\"sub\"/>\n")) << xml;
    EXPECT_TRUE(std::regex_search(
        xml, std::regex(" <file name=\"a.txt\" size=\"1\" user-perm=\"R\" created=\"\\d{8}T\\d{6}Z\"/>\n")))
        << xml;
    EXPECT_NE(std::string::npos, xml.find("name=\"b&amp;c&#039;d.txt\" size=\"5\"")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("hidden.bin")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("lnk")) << xml;

    // 0 B, 1 B and 4 MiB up and back
    sh("cd '" + work + "' && : > zero.bin && printf 1 > one.bin && head -c 4194304 /dev/urandom > big.bin");
    for (const std::string n : {"zero.bin", "one.bin", "big.bin"}) {
        SCOPED_TRACE(n);
        framework({{1, 1}});
        out = obexftp("-p " + n);
        ASSERT_TRUE(framework_done()) << out;
        EXPECT_EQ(std::string::npos, out.find("failed")) << out;
        EXPECT_EQ(sha(work + "/" + n), sha(served + "/" + n)) << out;
        framework({{2, 1}});
        out = obexftp("-o back-" + n + " -g " + n);
        ASSERT_TRUE(framework_done()) << out;
        EXPECT_EQ(std::string::npos, out.find("failed")) << out;
        EXPECT_EQ(sha(work + "/" + n), sha(work + "/back-" + n)) << out;
    }

    // a folder made and entered, a file put into it, listed with its parent line
    framework({{6, 1}, {1, 1}});
    out = obexftp("-C made -p one.bin");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_EQ(sha(work + "/one.bin"), sha(served + "/made/one.bin")) << out;
    struct stat st;
    ASSERT_EQ(0, stat((served + "/made").c_str(), &st));
    EXPECT_EQ(0777u, st.st_mode & 0777);
    framework({{5, 1}, {0, 1}});
    out = obexftp("-c made -l");
    ASSERT_TRUE(framework_done()) << out;
    xml = listing_of(out);
    ASSERT_TRUE(xml_ok(xml));
    EXPECT_NE(std::string::npos, xml.find(">\n <parent-folder/>\n")) << xml;

    // a file and a tree deleted
    framework({{3, 1}});
    out = obexftp("-k zero.bin");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_FALSE(std::ifstream(served + "/zero.bin").good()) << out;
    framework({{4, 1}});
    out = obexftp("-k made");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(0, stat((served + "/made").c_str(), &st)) << out;

    // tshark reads every packet on the channel as OBEX, none malformed
    check_captures({"UIH"});
    for (int c : {0, 1}) {
        EXPECT_GE(obex_count(c, "obex.opcode == 0x02"), 5) << "capture " << c;
        EXPECT_GE(obex_count(c, "obex.opcode == 0x03"), 5) << "capture " << c;
        EXPECT_EQ(0, obex_count(c, "obex && _ws.malformed")) << "capture " << c;
    }
}

TEST_F(FtsAir, RefusalsGiveAnEmptyListingAndUnauthorizedPuts) {
    ASSERT_NO_FATAL_FAILURE(up());
    std::ofstream(served + "/a.txt") << "a";
    browselist({"a.txt"});
    framework({{0, 0}});
    std::string out = obexftp("-l");
    ASSERT_TRUE(framework_done()) << out;
    std::string xml = listing_of(out);
    ASSERT_TRUE(xml_ok(xml));
    EXPECT_EQ(std::string::npos, xml.find("a.txt")) << xml;
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;

    sh("printf abc > '" + work + "/no.bin'");
    framework({{1, 0}});
    out = obexftp("-p no.bin");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, out.find("failed with return code 65")) << out;  // 0x41 Unauthorized
    EXPECT_FALSE(std::ifstream(served + "/no.bin").good());
}

// The framework's policies: an access value of 2 counts as allow, and progress reaches it at
// most about once a second during a long transfer
TEST_F(FtsAir, AValueOfTwoAllowsAndProgressComesAtMostOnceASecond) {
    ASSERT_NO_FATAL_FAILURE(up());
    sh("head -c 4194304 /dev/urandom > '" + work + "/big.bin'");
    // the daemons' second is a tenth of one on the scaled clock; half of it leaves room for
    // the client reading late under load, and still catches a report per packet
    const std::string gap = "ftps-spacing f PROGRESS " + std::to_string((int)(500 / scale));
    fw = std::make_unique<e2e::Process>(
        a.root,
        std::vector<std::string>{FWC_BIN, "-t", "60000", "connect f", "register f FTPS",
                                 "ftps-auto f value 2", "ftps-wait f OPER_PUT_CMPL_EVT status=0",
                                 "ftps-wait f PROGRESS", gap, "ftps-wait f OPER_GET_CMPL_EVT status=0", gap});
    ASSERT_TRUE(
        wait_until([&] { return fw->output().find("registered FTPS result 0") != std::string::npos; }, 10s));
    std::string out = obexftp("-p big.bin -o back.bin -g big.bin");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
    EXPECT_EQ(sha(work + "/big.bin"), sha(served + "/big.bin"));
    EXPECT_EQ(sha(work + "/big.bin"), sha(work + "/back.bin"));
    EXPECT_NE(std::string::npos, fw->output().find("auto ftps-access put 2")) << fw->output();
}

// Without a root setting the server serves /mnt/sdcard; with a free-space reserve above
// what the disk holds, a put announcing its Length is refused with Database Full before
// anything is written
class FtsDefaultRoot : public FtsAir {
  protected:
    FtsDefaultRoot() { default_root = true; }
};

TEST_F(FtsDefaultRoot, ServesMntSdcardAndRefusesAPutBeyondTheReserve) {
    a.root.set_prop("service.qntr.bt.FTS_RESERVE", "4611686018427387904");
    ASSERT_NO_FATAL_FAILURE(up());
    EXPECT_EQ(1u, a.lines("FTP SERVER enabled with Root Path [/mnt/sdcard]")) << a.proc->output();
    std::ofstream(served + "/a.txt") << "a";
    browselist({"a.txt"});
    framework({{0, 1}});
    std::string out = obexftp("-l");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, listing_of(out).find("<file name=\"a.txt\" size=\"1\"")) << out;
    sh("printf abc > '" + work + "/full.bin'");
    fw = std::make_unique<e2e::Process>(
        a.root,
        std::vector<std::string>{FWC_BIN, "-t", "30000", "connect f", "register f FTPS", "ftps-auto f grant",
                                 "ftps-wait f OPEN_EVT", "ftps-wait f CLOSE_EVT"});
    ASSERT_TRUE(
        wait_until([&] { return fw->output().find("registered FTPS result 0") != std::string::npos; }, 10s));
    out = obexftp("-p full.bin");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, out.find("failed with return code 96")) << out;  // 0x60 Database Full
    EXPECT_EQ("a.txt\n", sh("ls -A '" + served + "'"));                           // nothing written
}

// obex_peer's client through the same relay: what a hostile or careless peer sends
class FtsPeer : public FtsAir {
  protected:
    std::string peer(const std::string& script, const std::string& opts = "") {
        std::ofstream(work + "/script") << "connect target F9EC7BC4953C11D2984E525400DC9E09\n"
                                        << script << "disconnect\n";
        return sh("cd '" + work + "' && timeout 60 python3 " OBEX_PEER " client 127.0.0.1:" +
                  std::to_string(port) + " script " + opts + " 2>&1; echo rc=$?");
    }
    // descriptors the daemon holds
    size_t fds() const { return std::stoul(sh("ls /proc/" + std::to_string(a.proc->pid()) + "/fd | wc -l")); }
};

TEST_F(FtsPeer, NamesAndDestinationsStayInsideTheRoot) {
    ASSERT_NO_FATAL_FAILURE(up());
    ASSERT_EQ(0, mkdir((served + "/sub").c_str(), 0777));
    std::ofstream(served + "/a.txt") << "a";
    std::ofstream(served + "/old.txt") << "old content";
    std::ofstream(a.root.path() + "/sdcard/outside.txt") << "o";
    sh("head -c 100000 /dev/urandom > '" + work + "/up.bin'");
    // only the last four reach the framework: copy, move, permissions, the aborted put
    framework({{7, 1}, {8, 1}, {9, 1}, {1, 1}});
    std::string out = peer(
        "put .. up.bin\nexpect C0\n"
        "put sub/x up.bin\nexpect C0\n"
        "put a\\b up.bin\nexpect C0\n"
        "get .. got.bin\nexpect C0\n"
        "get ../outside.txt got.bin\nexpect C0\n"
        "setpath ..\nexpect C0\n"
        "setpath /sub\nexpect C0\n"
        "action copy a.txt ../x\nexpect C0\n"
        "action move a.txt sub/../../x\nexpect C0\n"
        "action copy a.txt sub\nexpect C0\n"  // the destination exists
        // Action Id 3 (no such action), with the Connection Id of the daemon's first connection
        "send-raw 86 00 0A CB 00 00 00 02 94 03\nexpect D1\n"
        "action copy a.txt /sub/copy.txt\nexpect A0\n"
        "action move a.txt moved.txt\nexpect A0\n"
        "action permissions moved.txt 00070000\nexpect D0\n"
        // a put over an existing file that is aborted keeps the old file
        "put old.txt up.bin packets 2\n"
        "abort\nexpect A0\n");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_EQ("a", sh("cat '" + served + "/sub/copy.txt'"));
    EXPECT_EQ("a", sh("cat '" + served + "/moved.txt'"));
    EXPECT_FALSE(std::ifstream(served + "/a.txt").good());
    EXPECT_EQ("old content", sh("cat '" + served + "/old.txt'"));
    EXPECT_EQ("o", sh("cat '" + a.root.path() + "/sdcard/outside.txt'"));
    EXPECT_EQ("", sh("ls '" + a.root.path() + "/sdcard' | grep -v '^bt$' | grep -v outside.txt"));
    EXPECT_EQ("copy.txt\n", sh("ls -A '" + served + "/sub'"));
    EXPECT_EQ("moved.txt\nold.txt\nsub\n", sh("ls -A '" + served + "'"));  // no temporary file left
}

TEST_F(FtsPeer, AbandonedListingsReleaseWhatTheyHold) {
    ASSERT_NO_FATAL_FAILURE(up());
    for (int i = 0; i < 40; i++) ASSERT_EQ(0, mkdir((served + "/folder" + std::to_string(i)).c_str(), 0777));
    const int n = 200;
    std::vector<Answer> allow(n, Answer{0, 1});
    // a listing Get (with the Connection Id of the daemon's first connection); the first
    // answer is Continue with 255-byte packets, then the Abort
    std::string get_listing =
        "send-raw 83 00 21 CB 00 00 00 02 42 00 19 78 2d 6f 62 65 78 2f 66 6f 6c 64 65 72 2d 6c 69 73 74 69 "
        "6e 67 "
        "00\nexpect 90\nabort\nexpect A0\n";
    std::string script;
    for (int i = 0; i < n; i++) script += get_listing;
    size_t before = fds();
    framework(allow);
    std::string out = peer(script, "--mtu 255");
    ASSERT_TRUE(framework_done()) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_EQ((size_t)n, a.lines("FTS List Directory"));
    // the framework's connection is gone again: what is left is what was there before
    EXPECT_TRUE(wait_until([&] { return fds() <= before; }, 10s)) << before << " then " << fds();
}

// A's object push server, the framework's side played on the tunnel
class OpsAir : public TwoDaemonsOnAir {
  protected:
    std::string folder;  // the exchange folder, on the host
    std::string work;
    int port = 0;
    std::unique_ptr<e2e::Process> fw;

    void SetUp() override {
        a.root.set_prop("service.qntr.bt.activation", "1");
        a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        folder = a.root.path() + "/sdcard/opp";
        ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
        work = b.root.path() + "/work";
        ASSERT_EQ(0, mkdir(work.c_str(), 0777));
    }
    void TearDown() override {
        if (fw && fw->running()) fw->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    static std::string hex(const std::string& s, size_t pad) {
        std::string h;
        char b[3];
        for (size_t i = 0; i < pad; i++) {
            snprintf(b, sizeof b, "%02x", i < s.size() ? (unsigned char)s[i] : 0);
            h += b;
        }
        return h;
    }
    // the framework on the tunnel, running the steps after its registration
    void framework(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "30000", "connect d", "register d DTUN"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        fw = std::make_unique<e2e::Process>(a.root, argv);
        EXPECT_TRUE(wait_until(
            [&] { return fw->output().find("registered DTUN result 0") != std::string::npos; }, 10s))
            << fw->output();
    }
    ::testing::AssertionResult framework_done() {
        int code = -1;
        if (!fw->wait_exit(40s, &code) || code != 0)
            return ::testing::AssertionFailure() << "framework:\n" << fw->output();
        return ::testing::AssertionSuccess();
    }
    static std::string grant(int oper, int access, const std::string& path) {
        char b[64];
        snprintf(b, sizeof b, "method d 33 %02x%02x", oper, access);
        return b + hex(path, 513);
    }
    void up() {
        start("672:64:8:1");
        ASSERT_TRUE(a.wait_lines("OPS Supported Formats = 0x75", 1, 30s)) << a.proc->output();
        // the modules came up after the fixture set the scans: A is made connectable again
        ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));
        b.send(std::string("sdp-search ") + kA + " 0x1105 1");
        ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", 1, 30s)) << b.proc->output();
        std::string rec = b.last("vmkd-test: sdp rec 0");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(rec, m, std::regex("rfcomm (\\d+) .*name Object Push"))) << rec;
        for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
        b.send(std::string("obx-relay ") + kA + " " + m[1].str() + " 0");
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay listening tcp", 1)) << b.proc->output();
        port = relay_port(b);
        ASSERT_GT(port, 0) << b.last("obx relay listening");
        // the exchange folder is the framework's choice
        framework({"method d 35 " + hex("/sdcard/opp", 12)});
        ASSERT_TRUE(framework_done());
        ASSERT_TRUE(a.wait_lines("btapp_op_set_exchange_folder(/sdcard/opp/)", 1, 10s)) << a.proc->output();
    }
    std::string push(const std::string& files) {
        std::string out = sh("cd '" + work + "' && timeout 60 obexftp -n 127.0.0.1:" + std::to_string(port) +
                             " -U none -H -S " + files + " 2>&1; echo rc=$?");
        return std::regex_replace(out, std::regex("[-|/\\\\]{4,}"), "");
    }
    std::string peer(const std::string& script) {
        std::ofstream(work + "/script") << "connect\n" << script << "disconnect\n";
        return sh("cd '" + work + "' && timeout 60 python3 " OBEX_PEER " client 127.0.0.1:" +
                  std::to_string(port) + " script 2>&1; echo rc=$?");
    }
};

TEST_F(OpsAir, PushesRefusalsAndTheOwnerCard) {
    ASSERT_NO_FATAL_FAILURE(up());
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL:+15550100\r\nEND:VCARD\r\n";
    std::ofstream(work + "/card.vcf") << card;
    // a card pushed with the framework's grant, stored where the framework said
    framework(
        {"signal d 73", "signal d 74", grant(1, 0, "/sdcard/opp/card.vcf"), "signal d 72 01", "signal d 75"});
    std::string out = push("-p card.vcf");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
    EXPECT_EQ(card, sh("cat '" + folder + "/card.vcf'"));
    EXPECT_NE(std::string::npos, fw->output().find("tunnel id=74 len=785")) << fw->output();
    EXPECT_NE(std::string::npos, fw->output().find(hex("/sdcard/opp/card.vcf", 20))) << fw->output();

    // a calendar entry of a format this phone does not take: 0x4F before anyone is asked
    std::ofstream(work + "/cal.ics") << "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    framework({"signal d 73", "signal d 75"});
    out = push("-p cal.ics");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, out.find("failed with return code 79")) << out;  // 0x4F
    EXPECT_NE(std::string::npos, fw->output().find("tunnel id=75")) << fw->output();
    EXPECT_EQ(std::string::npos, fw->output().find("tunnel id=74")) << fw->output();
    EXPECT_FALSE(std::ifstream(folder + "/cal.ics").good());

    // one refusal, and the connection's next push is refused without asking
    std::ofstream(work + "/b.vcf") << card;
    framework({"signal d 74", grant(1, 1, "/sdcard/opp/card.vcf"), "signal d 75"});
    out = push("-p card.vcf -p b.vcf");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, out.find("failed with return code 65")) << out;  // 0x41
    EXPECT_EQ(1u, a.lines("Object Transfer: PUSH Access request: DENIED for:")) << out;
    EXPECT_EQ(std::string::npos, fw->output().find("tunnel id=74", fw->output().find("tunnel id=74") + 1))
        << fw->output();
    EXPECT_FALSE(std::ifstream(folder + "/b.vcf").good());

    // the owner's card, pulled with Type text/x-vcard and no Name
    std::ofstream(folder + "/op_default.vcf") << card;
    framework({"signal d 74", grant(2, 0, "/sdcard/opp/op_default.vcf")});
    out = peer(
        "send-raw 83 00 13 42 00 10 74 65 78 74 2f 78 2d 76 63 61 72 64 00\nexpect 90\n"
        "send-raw 83 00 03\nexpect A0\n");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_NE(std::string::npos, out.find("Name='op_default.vcf'")) << out;
    EXPECT_NE(std::string::npos, out.find("End-of-Body(" + std::to_string(card.size()) + " bytes)")) << out;
    // a card that is not there: the framework hears of it, the peer gets Not Found
    framework({"signal d 74", grant(2, 0, "/sdcard/opp/none.vcf"),
               "signal d 77 " + hex("/sdcard/opp/none.vcf", 20)});
    out = peer("send-raw 83 00 13 42 00 10 74 65 78 74 2f 78 2d 76 63 61 72 64 00\nexpect C4\n");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    // a named pull is not the owner's card
    out = peer(
        "send-raw 83 00 1E 01 00 0B 00 61 00 2e 00 62 00 00 42 00 10 74 65 78 74 2f 78 2d 76 63 61 72 64 00\n"
        "expect C3\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
}

// A 3 MiB photo pushed by obexftp: the framework's policy grants it, progress comes at most
// about once a second, and the received signal names the stored file
TEST_F(OpsAir, APhotoPushedWithProgressAtMostOnceASecond) {
    ASSERT_NO_FATAL_FAILURE(up());
    sh("head -c 3145728 /dev/urandom > '" + work + "/photo.jpg'");
    const std::string gap =
        "op-spacing d OPS_PROGRESS " + std::to_string((int)(500 / scale));  // scaled clock
    fw = std::make_unique<e2e::Process>(
        a.root, std::vector<std::string>{FWC_BIN, "-t", "60000", "connect d", "register d DTUN",
                                         "op-auto d op=push grant",
                                         "op-wait d OPS_ACCESS_REQUEST op=push format=other",
                                         "op-wait d OPS_OBJECT_RECEIVED format=other",
                                         "op-wait d OPS_PROGRESS", gap, "op-wait d OPS_CLOSE"});
    ASSERT_TRUE(
        wait_until([&] { return fw->output().find("registered DTUN result 0") != std::string::npos; }, 10s));
    std::string out = push("-p photo.jpg");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
    EXPECT_EQ(sh("sha256sum '" + work + "/photo.jpg' | cut -c1-64"),
              sh("sha256sum '" + folder + "/photo.jpg' | cut -c1-64"));
    EXPECT_NE(std::string::npos, fw->output().find("/sdcard/opp/photo.jpg")) << fw->output();
}

// B's object push client, driven by B's framework, pushes a 3 MiB photo to A's server; A's
// record carries a PSM, so the push runs over L2CAP with single response mode
TEST_F(OpsAir, BsClientPushesAPhotoOverL2capWithSingleResponseMode) {
    // B runs no object push server of its own: the OBEX client registers the peer's PSM
    // locally, and B's server would hold the same number (both daemons allocate alike)
    b.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    start("672:64:8:1");
    ASSERT_TRUE(a.wait_lines("OPS Supported Formats = 0x75", 1, 30s)) << a.proc->output();
    ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));  // connectable again after the modules came up
    for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
    sh("head -c 3145728 /dev/urandom > '" + b.root.path() + "/photo.jpg'");
    const std::string gap = "op-spacing d OPS_PROGRESS " + std::to_string((int)(500 / scale));
    fw = std::make_unique<e2e::Process>(
        a.root,
        std::vector<std::string>{FWC_BIN, "-t", "60000", "connect d", "register d DTUN",
                                 "op-set-exchange-folder d /sdcard/opp", "op-auto d op=push grant",
                                 "op-wait d OPS_ACCESS_REQUEST op=push format=other size=3145728",
                                 "op-wait d OPS_OBJECT_RECEIVED format=other path=/sdcard/opp/photo.jpg",
                                 "op-wait d OPS_PROGRESS", gap});
    ASSERT_TRUE(
        wait_until([&] { return fw->output().find("registered DTUN result 0") != std::string::npos; }, 10s));
    std::string out;
    int code = e2e::run(
        b.root,
        {FWC_BIN, "-t", "60000", "connect d", "register d DTUN", "opc-enable d", "op-wait d OPC_ENABLE",
         std::string("opc-push d ") + kA + " /photo.jpg", "op-wait d OPC_OPEN",
         "op-wait d OPC_OBJECT_PUSHED status=0 path=/photo.jpg", "op-wait d OPC_PROGRESS",
         "op-spacing d OPC_PROGRESS " + std::to_string((int)(500 / scale))},
        &out, {}, 90s);
    EXPECT_EQ(0, code) << out;
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_EQ(sh("sha256sum '" + b.root.path() + "/photo.jpg' | cut -c1-64"),
              sh("sha256sum '" + folder + "/photo.jpg' | cut -c1-64"));
    EXPECT_TRUE(b.wait_lines("OPC: connecting over L2CAP", 1, 1s)) << b.proc->output();
    // the Puts go as SDUs of up to 49111 bytes, segmented into I-frames: tshark 4.0 does not
    // reassemble those and marks each Start SDU malformed, and the Continue answers to the
    // Puts it could not read with them; only those are left out of the malformed check, and
    // each Put is counted by its Start SDU
    check_captures({"L2CAP"}, true, {"Start SDU[Malformed", "Continue[Malformed"});
    for (int c : {0, 1})
        EXPECT_GE(atoi(sh("tshark -r '" + cap(c) + "' 2>/dev/null | grep -c 'Start SDU'").c_str()),
                  3145728 / 49111)
            << "capture " << c;
}

// B's client pulls A's owner card, then exchanges cards with A on the same connection; an
// exchange without an owner card of B's own only tells B's framework so, and a pull into a
// folder that is not there fails alone
TEST_F(OpsAir, BsClientPullsAndExchangesCardsWithAsServer) {
    b.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    start("672:64:8:1");
    ASSERT_TRUE(a.wait_lines("OPS Supported Formats = 0x75", 1, 30s)) << a.proc->output();
    ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));  // connectable again after the modules came up
    for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
    const std::string owner = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL:+15550100\r\nEND:VCARD\r\n";
    const std::string mine = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Rick\r\nEND:VCARD\r\n";
    std::ofstream(folder + "/op_default.vcf") << owner;
    std::ofstream(b.root.path() + "/me.vcf") << mine;
    ASSERT_EQ(0, mkdir((b.root.path() + "/sdcard").c_str(), 0777));
    ASSERT_EQ(0, mkdir((b.root.path() + "/sdcard/in").c_str(), 0777));
    fw = std::make_unique<e2e::Process>(
        a.root,
        std::vector<std::string>{
            FWC_BIN, "-t", "60000", "connect d", "register d DTUN", "op-set-exchange-folder d /sdcard/opp",
            "op-auto d op=pull grant", "op-auto d op=push grant", "op-wait d OPS_ACCESS_REQUEST op=pull",
            "op-wait d OPS_ACCESS_REQUEST op=push",
            "op-wait d OPS_OBJECT_RECEIVED format=vcard21 path=/sdcard/opp/me.vcf",
            "op-wait d OPS_ACCESS_REQUEST op=pull", "op-wait d OPS_ACCESS_REQUEST op=pull"});
    ASSERT_TRUE(
        wait_until([&] { return fw->output().find("registered DTUN result 0") != std::string::npos; }, 10s));
    std::string out;
    int code =
        e2e::run(b.root,
                 {FWC_BIN, "-t", "60000", "connect d", "register d DTUN",
                  "op-set-exchange-folder d /sdcard/in", "op-set-owner-card d /me.vcf", "opc-enable d",
                  "op-wait d OPC_ENABLE", std::string("opc-pull d ") + kA, "op-wait d OPC_OPEN",
                  "op-wait d OPC_OBJECT_RECEIVED status=0 path=/sdcard/in/op_default.vcf",
                  std::string("opc-exchange d ") + kA, "op-wait d OPC_OBJECT_PUSHED status=0 path=/me.vcf",
                  "op-wait d OPC_OBJECT_RECEIVED status=0 path=/sdcard/in/op_default.vcf",
                  "op-set-owner-card d /none.vcf", std::string("opc-exchange d ") + kA,
                  "op-wait d OP_OWNER_VCARD_NOT_SET path=/none.vcf", "op-no-signal d OPC_OBJECT_PUSHED 300",
                  // a folder that cannot take the card: that pull fails alone
                  "op-set-exchange-folder d /sdcard/none", std::string("opc-pull d ") + kA,
                  "op-wait d OPC_OBJECT_RECEIVED status=2 path=/sdcard/none/op_default.vcf", "opc-close d",
                  "op-wait d OPC_CLOSE status=0"},
                 &out, {}, 90s);
    EXPECT_EQ(0, code) << out;
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_EQ(owner, sh("cat '" + b.root.path() + "/sdcard/in/op_default.vcf'"));
    EXPECT_EQ(mine, sh("cat '" + folder + "/me.vcf'"));
    EXPECT_EQ(2u, b.lines("BTUI Object Transfer Client: vCard Received [name op_default.vcf]"))
        << b.proc->output();
    check_captures({"L2CAP"}, true, {"Start SDU[Malformed", "Continue[Malformed"});
}

// B serves object push through its relay server channel 7, joined to a loopback TCP port, with
// the framework's 0x1105 record naming that channel; A's client, driven by A's framework,
// finds it by SDP and reaches the peer behind it over RFCOMM
class OpcToPeer : public OpsAir {
  protected:
    void b_serves(const std::string& port) {
        start("672:64:8:1");
        ASSERT_TRUE(a.wait_lines("OPS Supported Formats = 0x75", 1, 30s)) << a.proc->output();
        for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
        b.send("obx-relay-srv 7 " + port);
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay server scn 7", 1)) << b.proc->output();
        std::string out;
        // class 0x1105; L2CAP, RFCOMM channel 7, OBEX
        ASSERT_EQ(0, e2e::run(b.root,
                              {FWC_BIN, "-t", "10000", "connect d", "register d DTUN",
                               "dm-sdp-add d 1=35:03:19:11:05 "
                               "4=35:11:35:03:19:01:00:35:05:19:00:03:08:07:35:03:19:00:08 "
                               "0x100=text:OBEX Object Push",
                               "dm-wait d ADD_SDP_RECORD"},
                              &out, {}, 20s))
            << out;
        ASSERT_EQ(std::string::npos, out.find("handle=0 ")) << out;
    }
    // A's framework runs the client steps, after enabling it the first time
    int a_client(const std::vector<std::string>& steps, std::string* out, bool enable = true) {
        std::vector<std::string> argv = {
            FWC_BIN, "-t", "60000", "connect d", "register d DTUN", "op-set-exchange-folder d /sdcard/opp"};
        if (enable) {
            argv.push_back("opc-enable d");
            argv.push_back("op-wait d OPC_ENABLE");
        }
        argv.insert(argv.end(), steps.begin(), steps.end());
        return e2e::run(a.root, argv, out, {}, 90s);
    }
};

// obex_test takes A's push: stored byte for byte
TEST_F(OpcToPeer, ObexTestTakesAPushOfAsClient) {
    ObexTestServer ot;
    ASSERT_TRUE(ot.start(b.root, b.root.path() + "/ot"));
    ASSERT_NO_FATAL_FAILURE(b_serves(ot.port));
    sh("head -c 300000 /dev/urandom > '" + a.root.path() + "/pushed.bin'");
    std::string out;
    EXPECT_EQ(0, a_client({std::string("opc-push d ") + kB + " /pushed.bin", "op-wait d OPC_OPEN",
                           "op-wait d OPC_OBJECT_PUSHED status=0 path=/pushed.bin", "opc-close d",
                           "op-wait d OPC_CLOSE"},
                          &out))
        << out << ot.ns->output();
    ASSERT_TRUE(wait_until(
        [&] { return ot.ns->output().find("Wrote pushed.bin (300000 bytes)") != std::string::npos; }, 30s))
        << ot.ns->output();
    EXPECT_EQ(sh("sha256sum '" + a.root.path() + "/pushed.bin' | cut -c1-64"),
              sh("sha256sum '" + ot.work + "/pushed.bin' | cut -c1-64"));
    EXPECT_TRUE(a.wait_lines("OPC: connecting over RFCOMM 0x7", 1, 1s)) << a.proc->output();
}

// obex_peer's card exchange: A's owner card pushed, obex_peer's owner card (it names none)
// pulled into the exchange folder; a peer without a card answers Not Found and nothing stays
TEST_F(OpcToPeer, CardsExchangedWithObexPeer) {
    const std::string theirs = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Poe;Pat\r\nFN:Pat Poe\r\nEND:VCARD\r\n";
    const std::string mine = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nEND:VCARD\r\n";
    const std::string peer_root = b.root.path() + "/peer";
    ASSERT_EQ(0, mkdir(peer_root.c_str(), 0700));
    std::ofstream(b.root.path() + "/theirs.vcf") << theirs;
    std::ofstream(folder + "/me.vcf") << mine;
    // obex_peer's server on a port of its choosing, which it names once it listens
    auto listening = [](e2e::Process& p, std::string* port) {
        return wait_until(
            [&] {
                auto at = p.output().find("listening on ");
                if (at == std::string::npos) return false;
                *port = std::to_string(atoi(p.output().c_str() + at + 13));
                return true;
            },
            10s);
    };
    e2e::Process peer(b.root, {"/usr/bin/timeout", "60", "python3", OBEX_PEER, "server", "--root", peer_root,
                               "--owner-card", b.root.path() + "/theirs.vcf"});
    std::string port;
    ASSERT_TRUE(listening(peer, &port)) << peer.output();
    ASSERT_NO_FATAL_FAILURE(b_serves(port));
    std::string out;
    EXPECT_EQ(
        0, a_client({"op-set-owner-card d me.vcf", std::string("opc-exchange d ") + kB, "op-wait d OPC_OPEN",
                     "op-wait d OPC_OBJECT_PUSHED status=0 path=/sdcard/opp/me.vcf",
                     "op-wait d OPC_OBJECT_RECEIVED status=0 path=/sdcard/opp/default.vcf", "opc-close d",
                     "op-wait d OPC_CLOSE"},
                    &out))
        << out << peer.output();
    EXPECT_EQ(mine, sh("cat '" + peer_root + "/me.vcf'"));
    EXPECT_EQ(theirs, sh("cat '" + folder + "/default.vcf'"));
    peer.signal(SIGTERM);

    // a peer without an owner card: Not Found, and the card pulled before stays as it was
    e2e::Process bare(b.root,
                      {"/usr/bin/timeout", "60", "python3", OBEX_PEER, "server", "--root", peer_root});
    ASSERT_TRUE(listening(bare, &port)) << bare.output();
    b.send("obx-relay-srv 7 " + port);
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay server scn 7", 2)) << b.proc->output();
    EXPECT_EQ(0, a_client({std::string("opc-pull d ") + kB, "op-wait d OPC_OPEN",
                           "op-wait d OPC_OBJECT_RECEIVED status=2", "opc-close d", "op-wait d OPC_CLOSE"},
                          &out, false))
        << out << bare.output();
    EXPECT_EQ(theirs, sh("cat '" + folder + "/default.vcf'"));
    EXPECT_EQ(1u, a.lines("BTUI Object Transfer Client: vCard Not Found [name default.vcf]"))
        << a.proc->output();
    bare.signal(SIGTERM);
}

}  // namespace
