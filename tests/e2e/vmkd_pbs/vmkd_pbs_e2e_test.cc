// A's phonebook access server over a contacts database written by tools/contacts_db, enabled
// and answered by the framework (bt_framework_client on subsystem PBS), reached by obex_peer's
// phonebook client over real RFCOMM through B's relay. The cards are read back by
// python3-vobject and compared with what pb_check.py derives from the database's dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

const char kDb[] = "/data/data/com.android.providers.contacts/databases/contacts2.db";
const char kOwner[] = "/data/data/com.quintora.bt.app.system";

class PbsAir : public TwoDaemonsOnAir {
  protected:
    std::string work;  // the client's folder
    std::string db;    // the database on the host
    int port = 0;
    int channel = 0;
    std::unique_ptr<e2e::Process> fw;

    void SetUp() override {
        a.root.set_prop("service.qntr.bt.activation", "1");
        a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        work = b.root.path() + "/work";
        ASSERT_EQ(0, mkdir(work.c_str(), 0777));
        db = a.root.path() + kDb;
        ASSERT_EQ(0, system(("mkdir -p \"$(dirname '" + db + "')\" '" + a.root.path() + kOwner + "' '" +
                             a.root.path() + "/data/misc/bluetoothd'")
                                .c_str()));
    }
    void TearDown() override {
        if (fw && fw->running()) fw->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    void make_db(int contacts, int calls) {
        std::string out = sh("python3 " CONTACTS_DB " '" + db + "' --contacts " + std::to_string(contacts) +
                             " --calls " + std::to_string(calls) + " --json '" + work + "/dump.json' --owner-vcards '" +
                             a.root.path() + kOwner + "' 2>&1; echo rc=$?");
        ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    }
    // the framework registers PBS (enabling the server) and answers the access requests in order:
    // operation, then the access byte
    void framework(const std::vector<std::pair<int, int>>& answers, bool enable = false) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "60000", "connect f", "register f PBS"};
        if (enable) {
            argv.push_back("send f 0x113D PBS");
            argv.push_back("expect f 0x11C2");
        }
        char b[64];
        for (auto& x : answers) {
            snprintf(b, sizeof b, "expect f 0x11C6 %02x", x.first);
            argv.push_back(b);
            snprintf(b, sizeof b, "send f 0x1140 PBS %02x%02x", x.first, x.second);
            argv.push_back(b);
        }
        fw = std::make_unique<e2e::Process>(a.root, argv);
        EXPECT_TRUE(wait_until([&] { return fw->output().find("registered PBS result 0") != std::string::npos; },
                               10s))
            << fw->output();
    }
    ::testing::AssertionResult framework_done() {
        int code = -1;
        if (!fw->wait_exit(60s, &code) || code != 0)
            return ::testing::AssertionFailure() << "framework:\n" << fw->output();
        return ::testing::AssertionSuccess();
    }
    void up() {
        start("672:64:8:1");
        ASSERT_TRUE(a.wait_lines("VMK_IF_RegisterSubSystem result = 0 vmk_if_pbs_handle", 1, 30s))
            << a.proc->output();
        framework({}, true);
        ASSERT_TRUE(framework_done());
        ASSERT_TRUE(a.wait_lines("PBS:  SDP Registered", 1, 10s)) << a.proc->output();
        ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));
        b.send(std::string("sdp-search ") + kA + " 0x112F 1");
        ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", 1, 30s)) << b.proc->output();
        std::string rec = b.last("vmkd-test: sdp rec 0");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(rec, m, std::regex("rfcomm (\\d+) .*name Phonebook Access PSE"))) << rec;
        channel = atoi(m[1].str().c_str());
        for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
        b.send(std::string("obx-relay ") + kA + " " + std::to_string(channel) + " 0");
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay listening tcp", 1)) << b.proc->output();
        port = relay_port(b);
        ASSERT_GT(port, 0) << b.last("obx relay listening");
    }
    // runs a client script; its output and exit status
    std::string peer(const std::string& name, const std::string& script, int* p_rc = nullptr) {
        std::ofstream(work + "/" + name + ".txt") << script;
        std::string out = sh("cd '" + work + "' && timeout 90 python3 " OBEX_PEER " client 127.0.0.1:" +
                             std::to_string(port) + " '" + work + "/" + name + ".txt' 2>&1; echo rc=$?");
        if (p_rc) {
            auto p = out.rfind("rc=");
            *p_rc = p == std::string::npos ? -1 : atoi(out.c_str() + p + 3);
        }
        return out;
    }
    std::string check(const std::string& args) {
        return sh("cd '" + work + "' && /usr/bin/python3 " PB_CHECK " " + args + " 2>&1; echo rc=$?");
    }
};

TEST_F(PbsAir, WholePhonebookInBothVersions) {
    ASSERT_NO_FATAL_FAILURE(make_db(300, 0));
    ASSERT_NO_FATAL_FAILURE(up());
    std::string before = sh("sha256sum < '" + db + "'");
    framework({{1, 1}, {1, 1}});
    int rc;
    std::string out = peer("pb", "connect target pbap\npull-pb telecom/pb.vcf pb21.vcf format 2.1\n"
                                 "pull-pb telecom/pb.vcf pb30.vcf format 3.0\ndisconnect\n", &rc);
    ASSERT_EQ(0, rc) << out << a.proc->output();
    ASSERT_TRUE(framework_done()) << out;
    for (const char* v : {"2.1", "3.0"}) {
        std::string file = std::string("pb") + (v[0] == '2' ? "21" : "30") + ".vcf";
        std::string res = check("cards dump.json " + file + " " + v + " '" + a.root.path() + kOwner + "'");
        EXPECT_NE(std::string::npos, res.find("cards 301 ok")) << res;
        EXPECT_NE(std::string::npos, res.find("rc=0")) << res;
    }
    EXPECT_EQ(before, sh("sha256sum < '" + db + "'"));
}

}  // namespace
