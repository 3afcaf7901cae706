// A's message access server, started and answered by the framework's message store
// (bt_framework_client on subsystem MSE, an SQLite store of its own), reached by obex_peer's
// message access client over real RFCOMM through B's relay. Listings are checked by xmllint,
// messages against the store, pushes by obex_peer's own bMessage reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class MseAir : public TwoDaemonsOnAir {
  protected:
    std::string work;  // the client's folder
    std::string db;    // the store on the host
    int port = 0;
    int channel = 0;
    std::unique_ptr<e2e::Process> fw;

    void SetUp() override {
        a.root.set_prop("service.qntr.bt.activation", "1");
        a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        work = b.root.path() + "/work";
        ASSERT_EQ(0, mkdir(work.c_str(), 0777));
        db = a.root.path() + "/store.db";
        ASSERT_EQ(
            0,
            system(
                ("mkdir -p '" + a.root.path() + "/data/msg' '" + a.root.path() + "/data/fwc_mse'").c_str()));
    }
    void TearDown() override {
        if (fw && fw->running()) fw->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    // the framework: a store of 40 messages, the SMS and EMAIL instances (one of them asked
    // twice), then the given steps
    void framework(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {FWC_BIN,
                                         "-t",
                                         "120000",
                                         "connect m",
                                         "register m MSE",
                                         "mse-store m " + db + " messages=40",
                                         "mse-start m SMS /data/msg SMS_GSM,SMS_CDMA",
                                         "mse-wait m STARTED_EVT status=0 timeout=20000",
                                         "mse-start m EMAIL /data/msg EMAIL",
                                         "mse-wait m STARTED_EVT status=0 timeout=20000",
                                         "mse-start m SMS /data/msg SMS_GSM,SMS_CDMA",
                                         "mse-wait m STARTED_EVT status=0 timeout=20000"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        fw = std::make_unique<e2e::Process>(a.root, argv);
    }
    ::testing::AssertionResult framework_done() {
        int code = -1;
        if (!fw->wait_exit(120s, &code) || code != 0)
            return ::testing::AssertionFailure() << "framework:\n" << fw->output();
        return ::testing::AssertionSuccess();
    }
    void up(const std::vector<std::string>& steps) {
        start("672:64:8:1");
        ASSERT_TRUE(a.wait_lines("btapp_mse_init result=0", 1, 30s)) << a.proc->output();
        framework(steps);
        ASSERT_TRUE(a.wait_lines("MAS:  SDP Registered", 2, 30s)) << a.proc->output() << fw->output();
        ASSERT_TRUE(relay_to_server("0x1132", "SMS", &channel, &port));
    }
    // runs a client script (its session recorded for tshark in NAME.snoop); output and status
    std::string peer(const std::string& name, const std::string& script, int* p_rc = nullptr) {
        std::ofstream(work + "/" + name + ".txt") << script;
        std::string out = sh("cd '" + work + "' && timeout 90 python3 " OBEX_PEER " client --capture '" +
                             work + "/" + name + ".snoop' 127.0.0.1:" + std::to_string(port) + " '" + work +
                             "/" + name + ".txt' 2>&1; echo rc=$?");
        if (p_rc) {
            auto p = out.rfind("rc=");
            *p_rc = p == std::string::npos ? -1 : atoi(out.c_str() + p + 3);
        }
        return out;
    }
    bool xml_ok(const std::string& file, const std::string& how = "") {
        return sh("xmllint --noout " + how + " '" + work + "/" + file + "' 2>&1; echo rc=$?").find("rc=0") !=
               std::string::npos;
    }
};

TEST_F(MseAir, InstancesBrowsingReadingPushingAndStatus) {
    ASSERT_NO_FATAL_FAILURE(
        up({"mse-wait m OPEN_EVT timeout=60000", "mse-wait m PUSH_MSG_EVT timeout=60000",
            "mse-wait m SET_STATUS_EVT indicator=1 timeout=60000",
            "mse-wait m SET_STATUS_EVT indicator=2 timeout=60000",
            "mse-wait m UPDATE_INBOX_EVT timeout=60000", "mse-wait m CLOSE_EVT timeout=60000"}));
    // two instance records, one per start; the repeat was answered as running
    std::string recs = b.proc->output();
    ASSERT_NE(std::string::npos, b.last("vmkd-test: sdp rec 1").find("name EMAIL")) << recs;
    // the message the client reads, as the store holds it
    ASSERT_EQ(0,
              system(("cd '" + work + "' && sqlite3 '" + db +
                      "' \"SELECT writefile('want.bmsg', bmsg) FROM messages WHERE handle = 2199024304129\" "
                      ">/dev/null")
                         .c_str()));
    ASSERT_EQ(
        0,
        system(
            ("python3 " BMSG_PY " write '" + work +
             "/out.bmsg' --from 'Me;+4915100000' --to 'Bo;+4917012345' --text 'See you at 8 & bring <cake>'")
                .c_str()));
    int rc;
    std::string out = peer("s",
                           "connect target mas\n"
                           "setpath telecom/msg\nexpect C0\n"
                           "setpath ..\nexpect C0\n"
                           "map-folders root.xml\n"
                           "setpath telecom\nsetpath msg\n"
                           "map-folders all.xml\n"
                           "map-folders none.xml max 0\nmap-expect FolderListingSize 5\n"
                           "map-folders win.xml offset 2 max 3\n"
                           "setpath inbox\n"
                           "map-list inbox.xml max 40 mask 1F\nmap-expect MessagesListingSize 35\n"
                           "map-get 20000100001 got.bmsg\nmap-expect FractionDeliver none\n"
                           "map-get 20000100002 frac.bmsg fraction first\nmap-expect FractionDeliver 1\n"
                           "map-get 20000100001 nocs.bmsg charset none\nexpect C0\n"
                           "map-get 112233445566778899 long.bmsg\nexpect C0\n"
                           "setpath up\nsetpath outbox\n"
                           "map-push out.bmsg chunk 60\n"
                           "map-status last read 1\n"
                           "map-status last delete 1\n"
                           "map-update-inbox\n"
                           "disconnect\n",
                           &rc);
    ASSERT_EQ(0, rc) << out << a.proc->output();
    ASSERT_TRUE(framework_done()) << out;
    std::string fwo = fw->output();
    // folders
    EXPECT_TRUE(xml_ok("root.xml", "--relaxng " MAP_SCHEMAS "/map-folder-listing.rng")) << out;
    std::string all = sh("cat '" + work + "/all.xml'");
    for (const char* f : {"inbox", "outbox", "sent", "deleted", "draft"})
        EXPECT_NE(std::string::npos, all.find(std::string("<folder name=\"") + f + "\"/>")) << all;
    EXPECT_NE(std::string::npos, all.find("<parent-folder/>")) << all;
    EXPECT_EQ(0, atoi(sh("stat -c %s '" + work + "/none.xml'").c_str()));
    std::string win = sh("cat '" + work + "/win.xml'");
    // folders 3 to 5 of the five: sent, deleted, draft in the store's order
    std::regex folder_re("<folder name=");
    EXPECT_EQ(3, (int)std::distance(std::sregex_iterator(win.begin(), win.end(), folder_re),
                                    std::sregex_iterator()))
        << win;
    // the listing: the mask's attributes only, well-formed against the peer's DTD
    EXPECT_TRUE(xml_ok("inbox.xml", "--dtdvalid " MAP_SCHEMAS "/map-msg-listing.dtd"))
        << sh("cat '" + work + "/inbox.xml'");
    std::string inbox = sh("cat '" + work + "/inbox.xml'");
    std::regex msg_re("<msg ");
    EXPECT_EQ(35, (int)std::distance(std::sregex_iterator(inbox.begin(), inbox.end(), msg_re),
                                     std::sregex_iterator()));
    EXPECT_NE(std::string::npos, inbox.find("&amp;")) << inbox;
    EXPECT_EQ(std::string::npos, inbox.find(" type = ")) << inbox;
    EXPECT_NE(std::string::npos, inbox.find(" sender_addressing = ")) << inbox;
    // the message, byte for byte as the store wrote it, and its file removed
    EXPECT_EQ(sh("sha256sum < '" + work + "/want.bmsg'"), sh("sha256sum < '" + work + "/got.bmsg'"));
    std::smatch m;
    std::string gets = fwo;
    ASSERT_TRUE(std::regex_search(gets, m, std::regex("get handle=20000100001 .* file=\"([^\"]+)\""))) << fwo;
    EXPECT_FALSE(a.root.exists(m[1].str())) << m[1].str();
    // the push: three and more packets, a unique file the store could read back
    ASSERT_TRUE(
        std::regex_search(fwo, m, std::regex("push file=(\\S+) rooted=(\\S+) .*status=0 handle=(\\w+)")))
        << fwo;
    std::string parsed = sh("python3 " BMSG_PY " read " + m[2].str() + " 2>&1");
    EXPECT_NE(std::string::npos, parsed.find("See you at 8 & bring <cake>")) << parsed;
    EXPECT_NE(std::string::npos, parsed.find("+4917012345")) << parsed;
    // the handle answered in Name is the store's, without leading zero bytes
    std::string handle = m[3].str();
    std::smatch hm;
    ASSERT_TRUE(std::regex_search(out, hm, std::regex("client: message handle ([0-9a-f]+)"))) << out;
    std::string named = hm[1].str();
    EXPECT_EQ(0u, named.size() % 2) << named;
    EXPECT_NE("00", named.substr(0, 2)) << named;
    EXPECT_EQ(handle, named.substr(named.find_first_not_of('0'))) << out;
    EXPECT_NE(std::string::npos, fwo.find("SET_STATUS_EVT(0x120D) session=")) << fwo;
    // tshark reads the listing's parameters from the recorded session
    std::string fields =
        sh("tshark -r '" + work +
           "/s.snoop' -d btrfcomm.dlci==10,obex -T fields -E separator=, -e "
           "obex.parameter.value.new_message -e obex.parameter.value.messages_listing_size -e "
           "obex.parameter.value.mse_time -Y obex.parameter.value.messages_listing_size 2>/dev/null");
    EXPECT_NE(std::string::npos, fields.find(",35,2026")) << fields;
    EXPECT_EQ(0u, fields.find("1,35,")) << fields;
}

// What the issue holds over: a subject and a sender name of 255 '&' each in the listing,
// pushes that are no bMessage or nest envelopes too deep, and two pushes in one second;
// refused pushes leave no file, accepted ones two distinct files.
TEST_F(MseAir, EscapedListingsAndHostilePushes) {
    ASSERT_NO_FATAL_FAILURE(
        up({"mse-add m telecom/msg/inbox subject=255*& sender_name=255*& sender_addressing=+1",
            "mse-wait m OPEN_EVT timeout=60000", "mse-wait m CLOSE_EVT timeout=90000"}));
    const std::string w = work + "/";
    for (auto& args : std::vector<std::string>{"nobegin.bmsg --no-begin --to 'Bo;+4917012345' --text x",
                                               "deep.bmsg --depth 40 --to 'Bo;+1' --text x",
                                               "one.bmsg --to 'Bo;+1' --text one"})
        ASSERT_EQ(0, system(("python3 " BMSG_PY " write " + w + args).c_str())) << args;
    int rc;
    std::string out = peer("h",
                           "connect target mas\nsetpath telecom\nsetpath msg\nsetpath inbox\n"
                           "map-list esc.xml max 50 mask 7\n"
                           "setpath up\nsetpath outbox\n"
                           "map-push nobegin.bmsg\nexpect C1\n"
                           "map-push deep.bmsg\nexpect C1\n"
                           "map-push one.bmsg\nmap-push one.bmsg\n"
                           "map-status 112233445566778899 read 1\nexpect C0\n"
                           "disconnect\n",
                           &rc);
    ASSERT_EQ(0, rc) << out << a.proc->output();
    ASSERT_TRUE(framework_done()) << out;
    std::string esc = sh("cat '" + w + "esc.xml'");
    EXPECT_TRUE(xml_ok("esc.xml", "--dtdvalid " MAP_SCHEMAS "/map-msg-listing.dtd")) << esc;
    std::string amps;
    for (int i = 0; i < 255; i++) amps += "&amp;";
    EXPECT_NE(std::string::npos, esc.find("subject = \"" + amps + "\"")) << esc.substr(0, 400);
    EXPECT_NE(std::string::npos, esc.find("sender_name = \"" + amps + "\"")) << esc.substr(0, 400);
    // the refused objects never reached the store, the accepted ones in files of their own
    std::string fwo = fw->output();
    std::regex push_re("push file=(\\S+) ");
    std::vector<std::string> files;
    for (auto it = std::sregex_iterator(fwo.begin(), fwo.end(), push_re); it != std::sregex_iterator(); ++it)
        files.push_back((*it)[1].str());
    ASSERT_EQ(2u, files.size()) << fwo;
    EXPECT_NE(files[0], files[1]);
    std::string left = sh("ls '" + a.root.path() + "/data' | grep -c '^bmsg_'");
    EXPECT_EQ(2, atoi(left.c_str())) << sh("ls -l '" + a.root.path() + "/data'");
}

// Ten thousand envelopes in one push are read through without running out of buffers: the
// daemon's check passes and it hands the object over; what the store says is its own.
TEST_F(MseAir, TenThousandEnvelopesAreCheckedAndHandedOver) {
    ASSERT_NO_FATAL_FAILURE(up({"mse-wait m OPEN_EVT timeout=60000", "mse-wait m PUSH_MSG_EVT timeout=60000",
                                "mse-wait m CLOSE_EVT timeout=90000"}));
    ASSERT_EQ(
        0, system(("python3 " BMSG_PY " write " + work + "/many.bmsg --envelopes 10000 --to 'Bo;+1' --text x")
                      .c_str()));
    std::string out = peer("m",
                           "connect target mas\nsetpath telecom\nsetpath msg\nsetpath outbox\n"
                           "map-push many.bmsg\nexpect A0\ndisconnect\n");
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, fw->output().find("push file=")) << fw->output();
    EXPECT_TRUE(a.root.log_lines_with("Error parsing bMessage").empty()) << a.proc->output();
}

// Notifications: registration on A's SMS instance makes A's notification client find B's
// notification server by SDP (the record added by B's framework names channel 5, where B's
// relay server joins obex_peer's notification server) and connect with the notification
// target. The framework's reports arrive as a first Put with Type and MASInstanceID, then
// the body; a second report while one is out is busy; an Abort the peer leaves unanswered
// is followed by a Disconnect 2000 ms on and, that unanswered too, the close 2000 ms later.
TEST_F(MseAir, NotificationsReachThePeersServer) {
    scale = 4;  // the two guards are 500 ms each here, measured by the peer's stamps
    const std::string mroot = work + "/mns";
    ASSERT_EQ(0, mkdir(mroot.c_str(), 0777));
    e2e::Process mns(
        b.root,
        {"/usr/bin/python3", OBEX_PEER, "server", "--profile", "mns", "--root", mroot, "--port", "0",
         "--hold-put", "200", "--hostile", "abort-silent", "--hostile", "disconnect-silent"},
        {{"PYTHONUNBUFFERED", "1"}});
    ASSERT_TRUE(wait_until([&] { return mns.output().find("listening on") != std::string::npos; }, 10s))
        << mns.output();
    std::string listening = mns.output();
    int mns_port = atoi(listening.substr(listening.find("listening on") + 12).c_str());
    ASSERT_GT(mns_port, 0) << listening;
    // each report waits for the client's update-inbox, which the test sends once the peer
    // shows what came before
    ASSERT_NO_FATAL_FAILURE(up({"mse-wait m OPEN_EVT timeout=60000", "mse-wait m NOTIF_REG_EVT timeout=60000",
                                "mse-wait m UPDATE_INBOX_EVT timeout=60000",
                                "mse-notify m 0 0 20000100001 telecom/msg/inbox - SMS_GSM",
                                "mse-wait m UPDATE_INBOX_EVT timeout=60000",
                                "mse-notify m 0 8 20000100002 telecom/msg/sent telecom/msg/outbox SMS_GSM",
                                "mse-notify m 0 0 20000100003 telecom/msg/inbox - SMS_GSM",
                                "mse-wait m CLOSE_EVT timeout=90000"}));
    // B's notification server: the relay server on channel 5 and its record
    b.send("obx-relay-srv 5 " + std::to_string(mns_port));
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay server scn 5", 1)) << b.proc->output();
    ASSERT_NE(std::string::npos, b.last("vmkd-test: obx relay server scn 5").find("rc 0"))
        << b.proc->output();
    std::string out;
    ASSERT_EQ(0, e2e::run(b.root,
                          {FWC_BIN, "-t", "10000", "connect d", "register d DTUN",
                           "dm-sdp-add d 0x0001=seq:191133 0x0004=seq:3503190100350519000308053503190008 "
                           "0x0005=seq:191002 0x0009=seq:3506191134090100 0x0100=text:MAP MNS",
                           "dm-wait d ADD_SDP_RECORD"},
                          &out, {}, 20s))
        << out;
    ASSERT_EQ(std::string::npos, out.find("handle=0 ")) << out;
    // the message access client, fed step by step
    const std::string fifo = work + "/client.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    e2e::Process client(
        b.root,
        {"/bin/sh", "-c",
         "exec python3 " OBEX_PEER " client 127.0.0.1:" + std::to_string(port) + " < '" + fifo + "'"},
        {{"PYTHONUNBUFFERED", "1"}});
    int wfd = -1;
    ASSERT_TRUE(wait_until([&] { return (wfd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s));
    auto step = [&](const std::string& text) {
        return write(wfd, text.data(), text.size()) == (ssize_t)text.size();
    };
    auto peer_has = [&](const std::string& what, int n = 1) {
        return wait_until(
            [&] {
                std::string o = mns.output();
                int k = 0;
                for (size_t at = o.find(what); at != std::string::npos; at = o.find(what, at + 1)) k++;
                return k >= n;
            },
            60s);
    };
    ASSERT_TRUE(step("connect target mas\nmap-notify on\n"));
    ASSERT_TRUE(peer_has("mns connected")) << mns.output() << client.output() << a.proc->output();
    // NewMessage: Type and MASInstanceID alone first, then the body, final, that the schema takes
    ASSERT_TRUE(step("map-update-inbox\n"));
    ASSERT_TRUE(peer_has("event-report 1 ")) << mns.output() << fw->output();
    std::string log = mns.output();
    EXPECT_NE(std::string::npos, log.find("mns put packet 1 final=0 headers=Type,App-Params body=0 ")) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("mns put packet 2 final=1 headers=End-of-Body body=[1-9]")))
        << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex("event-report 1 instance=0 type=NewMessage handle=0*20000100001 "
                                          "folder=telecom/msg/inbox msg_type=SMS_GSM")))
        << log;
    EXPECT_TRUE(xml_ok("mns/event-1.xml", "--relaxng " MAP_SCHEMAS "/map-event-report.rng"))
        << sh("cat '" + mroot + "/event-1.xml'");
    // MessageShift with its old folder; the report asked while it is out is busy and never sent
    ASSERT_TRUE(step("map-update-inbox\n"));
    ASSERT_TRUE(a.wait_lines("ProcessEvt_Send_Notif status=3 instance=0", 1, 60s)) << a.proc->output();
    ASSERT_TRUE(peer_has("event-report 2 ")) << mns.output();
    ASSERT_TRUE(a.wait_lines("ProcessEvt_Send_Notif status=0 instance=0", 2, 30s)) << a.proc->output();
    log = mns.output();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("event-report 2 instance=0 type=MessageShift handle=0*20000100002 "
                        "folder=telecom/msg/sent old_folder=telecom/msg/outbox msg_type=SMS_GSM")))
        << log;
    EXPECT_TRUE(xml_ok("mns/event-2.xml", "--relaxng " MAP_SCHEMAS "/map-event-report.rng"))
        << sh("cat '" + mroot + "/event-2.xml'");
    EXPECT_EQ(std::string::npos, log.find("20000100003")) << log;
    // an Abort mid-report, unanswered: Disconnect after the guard, unanswered, then the close
    a.send("mse-mn-abort 0 20000100004 telecom/msg/inbox");
    ASSERT_TRUE(peer_has("mns closed")) << mns.output() << a.proc->output();
    log = mns.output();
    auto stamp = [&](const std::string& what) {
        std::smatch m;
        return std::regex_search(log, m, std::regex(what + " at=([0-9.]+)")) ? atof(m[1].str().c_str())
                                                                             : -1.0;
    };
    double aborted = stamp("abort unanswered"), disc = stamp("disconnect unanswered"),
           closed = stamp("mns closed");
    ASSERT_GT(aborted, 0) << log;
    ASSERT_GT(disc, 0) << log;
    const double guard = 2.0 / scale;
    EXPECT_GE(disc - aborted, guard * 0.9) << log;
    EXPECT_LE(disc - aborted, guard + 1.5) << log;
    // the client ends 2000 ms after its Disconnect, failing the report still out: on A's own
    // clock, from the Abort asked to that end, less the Abort's guard the peer measured
    ASSERT_TRUE(a.wait_lines("ProcessEvt_Send_Notif status=1 instance=0", 1, 10s)) << a.proc->output();
    auto a_time = [&](const std::string& what) {
        auto lines = a.root.log_lines_with(what);
        std::smatch m;
        if (lines.empty() || !std::regex_search(lines[0], m, std::regex(" (\\d+):(\\d+):([0-9.]+) ")))
            return -1.0;
        return atoi(m[1].str().c_str()) * 3600.0 + atoi(m[2].str().c_str()) * 60.0 + atof(m[3].str().c_str());
    };
    double asked = a_time("vmkd-test: mse-mn-abort -> 0"), ended = a_time("ProcessEvt_Send_Notif status=1");
    ASSERT_GT(asked, 0);
    ASSERT_GT(ended, asked);
    double after_disc = ended - asked - (disc - aborted);
    printf(
        "guards measured %.3f s and %.3f s, %.3f s each wanted; the peer saw the link close %.3f s "
        "after the Disconnect\n",
        disc - aborted, after_disc, guard, closed - disc);
    EXPECT_GE(after_disc, guard * 0.8) << log;
    EXPECT_LE(after_disc, guard + 1.5) << log;
    // the link itself goes once the OBEX layer gives up on the Disconnect too
    EXPECT_GT(closed, disc) << log;
    EXPECT_EQ(std::string::npos, log.find("20000100004")) << log;
    ASSERT_TRUE(step("disconnect\n"));
    close(wfd);
    int code = -1;
    EXPECT_TRUE(client.wait_exit(30s, &code)) << client.output();
    EXPECT_EQ(0, code) << client.output();
    ASSERT_TRUE(framework_done());
}

}  // namespace
