// A's phonebook access server over a contacts database written by tools/contacts_db, enabled
// and answered by the framework (bt_framework_client on subsystem PBS), reached by obex_peer's
// phonebook client over real RFCOMM through B's relay. The cards are read back by
// python3-vobject and compared with what pb_check.py derives from the database's dump.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Both paths are absolute inside daemon A's view of its file system, so on the host they are used
// only behind a.root.path().
const char kDb[] = "/data/data/com.android.providers.contacts/databases/contacts2.db";
// The folder of the owner's own cards: make_db() has them written here, and the tests read
// 0_21.vcf from it as the expected card 0.
const char kOwner[] = "/data/data/com.quintora.bt.app.system";

// Each phonebook test runs in one order: make_db() writes the contacts, up() starts both daemons
// and the relay, framework() queues the access answers, peer() or another client uses them up, and
// framework_done() checks that the queue ended well. The assertions inside the void helpers leave
// only the helper, which is why the tests wrap make_db() and up() in ASSERT_NO_FATAL_FAILURE.
class PbsAir : public TwoDaemonsOnAir {
  protected:
    std::string work;  // the client's folder
    std::string db;    // the database on the host
    int port = 0;
    int channel = 0;
    // The framework client now answering. Each framework() call replaces it, and the new process
    // is started before the old one is destroyed, so call framework_done() on the old one first.
    std::unique_ptr<e2e::Process> fw;

    // The properties and folders have to be there before the daemons start; make_db() also needs
    // the database's folder, which is made here with its parents.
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
        // fw is null in a test that never calls framework(), such as the object push one.
        if (fw && fw->running()) fw->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    // Writes three things that must agree: the database, dump.json in the work folder (what
    // check() compares with) and the owner's cards. Rows added to the database later are not in
    // the dump. The trailing echo puts the exit status in the output, where the assertion looks
    // for it.
    void make_db(int contacts, int calls) {
        std::string out = sh("python3 " CONTACTS_DB " '" + db + "' --contacts " + std::to_string(contacts) +
                             " --calls " + std::to_string(calls) + " --json '" + work +
                             "/dump.json' --owner-vcards '" + a.root.path() + kOwner + "' 2>&1; echo rc=$?");
        ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    }
    // the framework registers PBS (enabling the server) and answers the access requests in order:
    // operation, then the access byte
    void framework(const std::vector<std::pair<int, int>>& answers, bool enable = false) {
        // Each pair is an operation and the access byte to answer it with. The tests show 0
        // refusing a pull (the client gets C1) and both 1 and 2 letting it through.
        auto argv =
            server_framework(FWC_BIN, {"PBS", 0x113D, 0x11C2, 0x11C6, 0x1140}, answers, enable, 60000);
        fw = std::make_unique<e2e::Process>(a.root, argv);
        // Waits for the registration, so that a client started right after this call finds someone
        // to answer its access request.
        EXPECT_TRUE(wait_until(
            [&] { return fw->output().find("registered PBS result 0") != std::string::npos; }, 10s))
            << fw->output();
    }
    ::testing::AssertionResult framework_done() {
        // The client must end by itself with status 0 within 60 s. Returning an AssertionResult
        // rather than a bool puts the framework's output in the failure message.
        int code = -1;
        if (!fw->wait_exit(60s, &code) || code != 0)
            return ::testing::AssertionFailure() << "framework:\n" << fw->output();
        return ::testing::AssertionSuccess();
    }
    // The steps depend on each other: the daemon has to offer the PBS subsystem before a framework
    // can register on it, the enabling run (no answers queued) has to be over before a test starts
    // its own framework, and the service record has to be registered before the relay looks for
    // it.
    void up() {
        start("672:64:8:1");
        ASSERT_TRUE(a.wait_lines("VMK_IF_RegisterSubSystem result = 0 vmk_if_pbs_handle", 1, 30s))
            << a.proc->output();
        framework({}, true);
        ASSERT_TRUE(framework_done());
        ASSERT_TRUE(a.wait_lines("PBS:  SDP Registered", 1, 10s)) << a.proc->output();
        ASSERT_TRUE(relay_to_server("0x112F", "Phonebook Access PSE", &channel, &port));
    }
    // runs a client script; its output and exit status
    std::string peer(const std::string& name, const std::string& script, int* p_rc = nullptr) {
        // The stream is a temporary, destroyed at the end of the statement, so the script is
        // flushed and closed before the client opens it.
        std::ofstream(work + "/" + name + ".txt") << script;
        // Runs in the work folder, so files pulled under a bare name land there and check() finds
        // them. A client that hangs is ended after 90 s and then reports 124, the status of
        // timeout itself.
        std::string out = sh("cd '" + work + "' && timeout 90 python3 " OBEX_PEER " client 127.0.0.1:" +
                             std::to_string(port) + " '" + work + "/" + name + ".txt' 2>&1; echo rc=$?");
        if (p_rc) {
            // Searches from the end, since the client's own output could hold the same text. For
            // "...rc=124" atoi starts behind the three characters and gives 124; with no marker at
            // all the result is -1, which no test takes for success.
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
    // One pair for each of the two pulls: connecting and disconnecting ask for no access.
    framework({{1, 1}, {1, 1}});
    int rc;
    std::string out = peer("pb",
                           "connect target pbap\npull-pb telecom/pb.vcf pb21.vcf format 2.1\n"
                           "pull-pb telecom/pb.vcf pb30.vcf format 3.0\ndisconnect\n",
                           &rc);
    ASSERT_EQ(0, rc) << out << a.proc->output();
    ASSERT_TRUE(framework_done()) << out;
    for (const char* v : {"2.1", "3.0"}) {
        std::string file = std::string("pb") + (v[0] == '2' ? "21" : "30") + ".vcf";
        std::string res = check("cards dump.json " + file + " " + v + " '" + a.root.path() + kOwner + "'");
        // 301 cards are the 300 contacts and the owner's own card, which comes first as number 0.
        EXPECT_NE(std::string::npos, res.find("cards 301 ok")) << res;
        EXPECT_NE(std::string::npos, res.find("rc=0")) << res;
    }
    // Serving the phonebook must leave the database file unchanged byte for byte; the hash was
    // taken after the server was enabled and before the first pull.
    EXPECT_EQ(before, sh("sha256sum < '" + db + "'"));
}

// Sizes alone, the call histories, listings (order, search by name and number, SQL in the
// value), single cards and the folder tree.
TEST_F(PbsAir, SizesHistoriesListingsAndFolders) {
    ASSERT_NO_FATAL_FAILURE(make_db(300, 40));
    ASSERT_NO_FATAL_FAILURE(up());
    std::string before = sh("sha256sum < '" + db + "'");
    std::string missed = sh("sqlite3 '" + db + "' 'SELECT count(*) FROM calls WHERE type=3 AND new=1'");
    // The newline has to go because the value is put in the middle of a script line. If the query
    // printed nothing, npos + 1 wraps to 0 and the string just stays empty.
    missed.erase(missed.find_last_not_of("\n") + 1);
    // Takes a number that surely belongs to a contact: the join drops numbers without a person,
    // and empty numbers are left out, as a search for nothing would prove nothing.
    std::string number =
        sh("sqlite3 '" + db +
           "' \"SELECT number FROM view_v1_phones JOIN view_v1_people ON person = view_v1_people._id "
           "WHERE number != '' AND name NOT LIKE '%;%' ORDER BY view_v1_phones._id LIMIT 1\"");
    number.erase(number.find_last_not_of("\n") + 1);
    std::string owner21 = sh("cat '" + a.root.path() + kOwner + "/0_21.vcf'");
    // The pairs follow the script: five pull-pb, five pull-list, the two setpath steps down, then
    // three pull-card, the last of which asks for access although card 301 does not exist. The
    // steps up and the one to SIM1 have no pair. The byte 2 falls on the listing with max 0, which
    // must still give its size.
    framework({{1, 1},
               {1, 1},
               {1, 1},
               {1, 1},
               {1, 1},
               {3, 1},
               {3, 1},
               {3, 1},
               {3, 1},
               {3, 2},
               {2, 1},
               {2, 1},
               {4, 1},
               {4, 1},
               {4, 1}});
    std::string enc;
    // Every byte is escaped, so a space or plus sign in the number cannot split the script line or
    // change its meaning: "+1" becomes "%2B%31". The buffer just holds a percent sign, two digits
    // and the terminator; without the cast a negative char would print as eight digits and be cut.
    for (char c : number) {
        char b[4];
        snprintf(b, sizeof b, "%%%02X", (unsigned char)c);
        enc += b;
    }
    int rc;
    // A single session, so the folder steps build on each other: two steps down reach telecom/pb,
    // where cards are pulled by bare name, two steps up return to the root, and the third has
    // nowhere to go and gets C4.
    std::string out = peer(
        "s",
        "connect target pbap\n"
        "pull-pb telecom/pb.vcf size.vcf max 0\nexpect-size 301\n"
        "pull-pb telecom/mch.vcf m.vcf max 0\nexpect-missed " +
            missed +
            "\n"
            "pull-pb telecom/ich.vcf ich.vcf\n"
            "pull-pb telecom/cch.vcf cch.vcf format 3.0\n"
            "pull-pb telecom/pb.vcf win.vcf offset 5 max 7\n"
            "pull-list telecom/pb alpha.xml order alpha\n"
            "pull-list telecom/pb name.xml search Bob\n"
            "pull-list telecom/pb num.xml attr number search " +
            enc +
            "\n"
            "pull-list telecom/pb inj.xml attr number search 1'%20OR%20'1'='1\n"
            "pull-list telecom/pb count.xml max 0\nexpect-size 301\n"
            "setpath telecom\nsetpath pb\n"
            "pull-card 0.vcf owner.vcf\npull-card 7.vcf seven.vcf\npull-card 301.vcf none.vcf\nexpect C4\n"
            "setpath up\nsetpath up\nsetpath up\nexpect C4\n"
            "setpath SIM1\nexpect C4\n"
            "disconnect\n",
        &rc);
    ASSERT_EQ(0, rc) << out;
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_EQ(0, atoi(sh("stat -c %s '" + work + "/size.vcf'").c_str())) << out;
    // The check runs a second time only on failure, because gtest evaluates the streamed message
    // only then.
    EXPECT_NE(std::string::npos, check("calls dump.json ich.vcf ich 2.1").find("ok"))
        << check("calls dump.json ich.vcf ich 2.1");
    EXPECT_NE(std::string::npos, check("calls dump.json cch.vcf cch 3.0").find("ok"))
        << check("calls dump.json cch.vcf cch 3.0");
    // The window counts from the owner's card as 0, so offset 5 with max 7 covers cards 5 to 11.
    std::string res =
        check("cards dump.json win.vcf 2.1 '" + a.root.path() + kOwner + "' --offset 5 --max 7");
    EXPECT_NE(std::string::npos, res.find("cards 7 ok")) << res;
    for (const char* f : {"alpha.xml", "name.xml", "num.xml", "inj.xml"})
        EXPECT_NE(std::string::npos,
                  sh("xmllint --noout '" + work + "/" + f + "' 2>&1; echo rc=$?").find("rc=0"))
            << f;
    res = check("listing dump.json alpha.xml alpha");
    EXPECT_NE(std::string::npos, res.find("listing 301 ok")) << res;
    res = check("listing dump.json name.xml --only Bob");
    EXPECT_NE(std::string::npos, res.find(" ok")) << res;
    // A listing without entries could agree with a dump that has no Bob; this makes sure the
    // search really found someone.
    EXPECT_EQ(std::string::npos, res.find("listing 0 ok")) << res;
    std::string num = sh("cat '" + work + "/num.xml'");
    EXPECT_NE(std::string::npos, num.find("<card handle")) << num;
    // The search value decodes to 1' OR '1'='1. If it could end the SQL string it is placed in,
    // the condition would hold for every row and cards would be listed; taken as plain text it
    // matches no number.
    EXPECT_EQ(std::string::npos, sh("cat '" + work + "/inj.xml'").find("<card")) << out;
    // Card 0 is the owner's stored 2.1 card, passed on byte for byte.
    EXPECT_EQ(owner21, sh("cat '" + work + "/owner.vcf'"));
    res = check("cards dump.json seven.vcf 2.1 '" + a.root.path() + kOwner + "' --offset 7 --max 1");
    EXPECT_NE(std::string::npos, res.find("cards 1 ok")) << res;
    // tshark reads the size from a capture of the client's session
    framework({{1, 1}});
    std::ofstream(work + "/cap.txt")
        << "connect target pbap\npull-pb telecom/pb.vcf c.vcf max 0\ndisconnect\n";
    out = sh("cd '" + work + "' && timeout 60 python3 " OBEX_PEER " client --capture '" + work +
             "/size.snoop' 127.0.0.1:" + std::to_string(port) + " '" + work + "/cap.txt' 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(framework_done()) << out;
    // The decode-as rule tells tshark to read DLCI 10 (server channel 5, direction bit 0) as OBEX.
    // One line is printed per packet that carries the size, so the exact comparison below also
    // fails if it is sent twice.
    std::string size =
        sh("tshark -r '" + work +
           "/size.snoop' -d btrfcomm.dlci==10,obex -T fields -e "
           "obex.parameter.value.phonebook_size -Y obex.parameter.value.phonebook_size 2>/dev/null");
    EXPECT_EQ("301\n", size) << size;
    EXPECT_EQ(before, sh("sha256sum < '" + db + "'"));
}

// The faults answered, the access byte, and the password given only to a client's challenge,
// never in a log.
TEST_F(PbsAir, FaultsRightsAndThePassword) {
    ASSERT_NO_FATAL_FAILURE(make_db(20, 5));
    // a name whose listing line does not fit one 255-byte packet
    std::string longname(100, '&');
    sh("sqlite3 '" + db + "' \"INSERT INTO view_v1_people (name, notes) VALUES ('" + longname + "', '')\"");
    ASSERT_NO_FATAL_FAILURE(up());
    // The first two pulls, both ending in C0, have no pair here: they are turned down before
    // access is asked. The pairs then go to refused.vcf (0, so C1), two.vcf (2, served), the
    // unknown folder (granted, yet C4), the aborted listing and the one after it.
    framework({{1, 0}, {1, 2}, {3, 1}, {3, 1}, {3, 1}});
    int rc;
    // No password file exists yet, and 5826 is what the server answers the challenge with in that
    // state.
    std::string out = peer("f",
                           "connect target pbap challenge 5826\n"
                           "pull-pb telecom/pb.vcf x.vcf notype\nexpect C0\n"
                           "pull-list telecom/pb x.xml search-size 65\nexpect C0\n"
                           "pull-pb telecom/pb.vcf refused.vcf\nexpect C1\n"
                           "pull-pb telecom/pb.vcf two.vcf\n"
                           "pull-list telecom/xx x.xml\nexpect C4\n"
                           "pull-list telecom/pb ab.xml abort-after 0\n"
                           "pull-list telecom/pb after.xml\n"
                           "disconnect\n",
                           &rc);
    EXPECT_EQ(0, rc) << out;
    ASSERT_TRUE(framework_done()) << out;
    EXPECT_NE(std::string::npos, sh("cat '" + work + "/two.vcf'").find("BEGIN:VCARD")) << out;
    // The closing tag shows that the listing after the abort came through to its end, in the same
    // session.
    EXPECT_NE(std::string::npos, sh("cat '" + work + "/after.xml'").find("</vCard-listing>")) << out;
    // a small client packet: the long line goes out in pieces
    framework({{3, 1}});
    std::ofstream(work + "/small.txt") << "connect target pbap\npull-list telecom/pb small.xml\ndisconnect\n";
    out = sh("cd '" + work + "' && timeout 60 python3 " OBEX_PEER " client --mtu 255 127.0.0.1:" +
             std::to_string(port) + " '" + work + "/small.txt' 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(framework_done()) << out;
    std::string xml = sh("cat '" + work + "/small.xml'");
    EXPECT_NE(std::string::npos, xml.find(std::string("name = \"") +
                                          [] {
                                              // Builds the expected name as it stands in the XML,
                                              // 100 times "&amp;". Finding it unbroken shows that
                                              // the pieces were joined again without loss.
                                              std::string e;
                                              for (int i = 0; i < 100; i++) e += "&amp;";
                                              return e;
                                          }() +
                                          "\""))
        << xml;
    EXPECT_NE(std::string::npos,
              sh("xmllint --noout '" + work + "/small.xml' 2>&1; echo rc=$?").find("rc=0"));
    // the password is a setting
    std::ofstream(a.root.path() + "/data/misc/bluetoothd/pbs_password") << "s3cret-Pw\n";
    // The daemon was not restarted after the file was written, so the new password has to count
    // from the next connection on; the old one must then fail.
    out = peer("p", "connect target pbap challenge s3cret-Pw\ndisconnect\n", &rc);
    EXPECT_EQ(0, rc) << out;
    out = peer("w", "connect target pbap challenge 5826\n", &rc);
    EXPECT_NE(0, rc) << out;
    // The daemons have to be down before the search below, so that their logs and output are
    // complete.
    stop();
    // a log line's time, process and thread ids are left out: a thread id may read 5826
    const std::string text = "sed -E 's/^[0-9]{2}-[0-9]{2} [0-9:.]+ +[0-9]+ +[0-9]+ //'";
    // Two counts per word: the log files under both roots, then the output of both daemons. The
    // quoted EOF keeps the shell from expanding anything in that output. The client scripts hold
    // the passwords too, but they end in .txt and so are not searched.
    for (const char* secret : {"5826", "s3cret-Pw", "Guest"}) {
        std::string hits = sh("find '" + a.root.path() + "' '" + b.root.path() +
                              "' -name '*.log' -exec cat {} + 2>/dev/null | " + text + " | grep -c -- '" +
                              secret + "'; " + text + " <<'EOF' | grep -c -- '" + secret + "'\n" +
                              a.proc->output() + b.proc->output() + "\nEOF\n");
        EXPECT_EQ("0\n0\n", hits) << secret;
    }
}

// A client fed its script a line at a time (it reads as it runs), its log in a file.
class StepClient {
  public:
    // The client is given no script file and reads its steps from the pipe. As popen gives a pipe
    // in one direction only, the output goes to a file that log() can read while the client runs.
    StepClient(const std::string& work, int port) : log_(work + "/step.log") {
        p_ = popen(("cd '" + work + "' && timeout 90 python3 " OBEX_PEER " client 127.0.0.1:" +
                    std::to_string(port) + " > '" + log_ + "' 2>&1")
                       .c_str(),
                   "w");
    }
    ~StepClient() { close(); }
    // Sends the lines; each step ends with a line the client logs once it reads it ("client> "),
    // which it does only when the step before has its answer.
    void step(const std::string& lines) {
        steps_++;
        // "srm off" serves as the marker that done() counts.
        fprintf(p_, "%ssrm off\n", lines.c_str());
        // A pipe is fully buffered, so without the flush the step would stay in this process and
        // done() would run into its limit.
        fflush(p_);
    }
    // true once every step sent is through
    bool done(std::chrono::milliseconds limit) {
        // Counts markers over the whole log against all steps sent so far: with two steps sent and
        // the second pull unanswered, the log shows one marker and the wait goes on.
        return wait_until(
            [&] {
                std::string l = log();
                size_t n = 0;
                for (size_t at = 0; (at = l.find("client> srm off", at)) != std::string::npos; at++) n++;
                return n >= steps_;
            },
            limit);
    }
    std::string log() const { return sh("cat '" + log_ + "'"); }
    // May be called again, as the destructor does after a test's own call: the pipe is then null
    // and the stored status is returned. pclose waits for the client to exit; an end by a signal
    // gives -1.
    int close() {
        if (!p_) return rc_;
        fputs("disconnect\n", p_);
        int st = pclose(p_);
        p_ = nullptr;
        rc_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return rc_;
    }

  private:
    std::string log_;
    FILE* p_ = nullptr;
    size_t steps_ = 0;
    int rc_ = -1;
};

// An OBEX client written here for the one exchange no script can time: an Abort sent at a
// moment the daemon's log chooses.
struct RawObex {
    // -1 while there is no connection; shut() puts it back, so a second call does nothing.
    int fd = -1;
    // The Connection Id from the server's answer to the connect, repeated in every later request.
    uint8_t id[4] = {};
    std::string error;
    ~RawObex() { shut(); }
    void shut() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // An OBEX packet is a code, a length with the high byte first, and the headers; the length
    // counts its own three bytes. An Abort with only the Connection Id has 5 bytes of headers and
    // so goes out as FF 00 08 CB and the id.
    static std::vector<uint8_t> packet(uint8_t code, const std::vector<uint8_t>& rest) {
        std::vector<uint8_t> p = {code, (uint8_t)((rest.size() + 3) >> 8), (uint8_t)(rest.size() + 3)};
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    }
    std::vector<uint8_t> conn() const { return {0xCB, id[0], id[1], id[2], id[3]}; }
    std::vector<uint8_t> get_listing() const {
        std::vector<uint8_t> h = conn();
        std::vector<uint8_t> name;
        // The Name header is big-endian UTF-16 with a terminating zero: 10 characters give 20
        // bytes, 22 with the terminator, and a header length of 25.
        for (char ch : std::string("telecom/pb")) name.insert(name.end(), {0, (uint8_t)ch});
        name.insert(name.end(), {0, 0});
        h.insert(h.end(), {0x01, (uint8_t)((name.size() + 3) >> 8), (uint8_t)(name.size() + 3)});
        h.insert(h.end(), name.begin(), name.end());
        const char type[] = "x-bt/vcard-listing";
        // sizeof counts the terminating zero, which the Type header needs: 18 characters and the
        // zero make 19, plus 3 is 22, so the high length byte can stay 0.
        h.insert(h.end(), {0x42, 0, (uint8_t)(sizeof type + 3)});
        h.insert(h.end(), type, type + sizeof type);
        return packet(0x83, h);
    }
    std::vector<uint8_t> get_next() const { return packet(0x83, conn()); }
    std::vector<uint8_t> abort() const { return packet(0xFF, conn()); }
    std::vector<uint8_t> disconnect() const { return packet(0x81, conn()); }
    bool send(const std::vector<uint8_t>& p) {
        // A short write counts as a failure, since the rest of the packet is not sent later.
        if (fd >= 0 && write(fd, p.data(), p.size()) == (ssize_t)p.size()) return true;
        error = "write failed";
        return false;
    }
    // one whole packet, empty when none came in time
    std::vector<uint8_t> read(std::chrono::milliseconds limit) {
        std::vector<uint8_t> p;
        auto end = std::chrono::steady_clock::now() + limit;
        // First only the three bytes of code and length are wanted, then the length decides: after
        // 90 00 08 it becomes 8. No read asks for more than the current packet still lacks, so an
        // answer that follows directly stays in the socket for the next call. The abort test
        // relies on this to tell its two answers apart.
        size_t want = 3;
        while (p.size() < want) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now())
                           .count();
            pollfd pf = {fd, POLLIN, 0};
            uint8_t b[4096];
            ssize_t n;
            // A time-out, an error and a closed connection all end here with an empty vector, so
            // callers must check the size before looking at the code.
            if (left <= 0 || poll(&pf, 1, left) != 1 ||
                (n = ::read(fd, b, std::min(sizeof b, want - p.size()))) <= 0) {
                error = "no whole answer in time (" + std::to_string(p.size()) + " bytes)";
                return {};
            }
            p.insert(p.end(), b, b + n);
            if (p.size() >= 3) want = std::max<size_t>(3, (size_t)p[1] << 8 | p[2]);
        }
        return p;
    }
    // the Body and End-of-Body bytes of an answer
    static std::string body(const std::vector<uint8_t>& r) {
        std::string out;
        // Headers start behind the code and length. This does not hold for the answer to a
        // connect, which has four more fixed bytes.
        size_t at = 3;
        while (at + 3 <= r.size()) {
            uint8_t hi = r[at];
            // The top two bits of a header's id give its form: 00 and 01 carry a two-byte length
            // that includes the three header bytes, 10 is an id with one byte, 11 an id with four.
            // So 0x48 reads its length, while 0xCB is always 5 long.
            size_t len = (hi & 0xC0) < 0x80    ? ((size_t)r[at + 1] << 8 | r[at + 2])
                         : (hi & 0xC0) == 0x80 ? 2
                                               : 5;
            // A length of 0 would keep the loop at the same place for ever, and one past the end
            // would read outside the packet.
            if (len < 1 || at + len > r.size()) break;
            if (hi == 0x48 || hi == 0x49) out.append((const char*)&r[at + 3], len - 3);
            at += len;
        }
        return out;
    }
    bool open(int port) {
        fd = e2e::tcp_connect(port);
        const uint8_t target[] = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8,
                                  0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
        // The Target header's length of 19 is its 3 header bytes and the 16 bytes appended next.
        std::vector<uint8_t> c = {0x10, 0x00, 0xFF, 0xFF, 0x46, 0x00, 19};
        c.insert(c.end(), target, target + 16);
        if (!send(packet(0x80, c))) return false;
        auto r = read(10s);
        // Besides code and length, a connect answer has version, flags and the largest packet
        // size, so its headers begin at byte 7.
        if (r.size() < 7 || r[0] != 0xA0) {
            error += " connect refused";
            return false;
        }
        for (size_t at = 7; at + 5 <= r.size(); at++)
            if (r[at] == 0xCB) {
                memcpy(id, &r[at + 1], 4);
                return true;
            }
        error = "no Connection Id";
        return false;
    }
};

// Holds an exclusive lock on the database with the sqlite3 shell for ms; held() once it does.
struct DbLock {
    // A file the sqlite3 shell creates once it has the lock. The number in its name keeps the file
    // of an earlier lock from being taken for this one.
    std::string flag;
    std::unique_ptr<e2e::Process> p;
    DbLock(const e2e::TempRoot& root, const std::string& db, const std::string& work, int ms, int n)
        : flag(work + "/held" + std::to_string(n)) {
        char sleep[32];
        // Gives sleep its seconds with three decimals: 300 becomes "0.300" and 2000 becomes
        // "2.000".
        snprintf(sleep, sizeof sleep, "%d.%03d", ms / 1000, ms % 1000);
        // The SQL script is piped into sqlite3, which runs it line by line: the exclusive
        // transaction begins first, and only then is the flag touched, so the file's presence
        // means the lock was obtained. The sleep keeps the transaction open and COMMIT frees it.
        p = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{
                      "/bin/sh", "-c",
                      "printf 'BEGIN EXCLUSIVE;\\n.shell touch %s\\n.shell sleep %s\\nCOMMIT;\\n' "
                      "'" +
                          flag + "' " + sleep + " | sqlite3 '" + db + "'"});
    }
    bool held() {
        return wait_until([&] { return access(flag.c_str(), F_OK) == 0; }, 10s);
    }
    // Status 0 from the shell means the script ran to its end; the flag file stays behind.
    bool released() {
        int code = -1;
        return p->wait_exit(10s, &code) && code == 0;
    }
};

// Another process holding the database: a short lock is waited through, a long one ends that
// pull with an answer and the next pull works, an Abort that comes while a listing waits on the
// lock is answered once the listing's call-out is back, and a missing database is answered.
TEST_F(PbsAir, LockedOrMissingDatabaseAndAnAbortDuringTheListing) {
    ASSERT_NO_FATAL_FAILURE(make_db(30, 5));
    ASSERT_NO_FATAL_FAILURE(up());
    std::string before = sh("sha256sum < '" + db + "'");
    // A single framework serves all clients of this test: three pulls by the step client, the
    // aborted listing, the repeated listing, and the pull from the missing database. It is
    // therefore checked only at the very end.
    framework({{1, 1}, {1, 1}, {1, 1}, {3, 1}, {3, 1}, {1, 1}});
    StepClient c(work, port);
    c.step("connect target pbap\n");
    ASSERT_TRUE(c.done(30s)) << c.log();
    // Counted beforehand, so the later comparison proves that the short pull really met the lock
    // instead of missing it.
    size_t warned = a.lines("with db lock error");
    {
        DbLock l(a.root, db, work, 300, 1);
        ASSERT_TRUE(l.held());
        c.step("pull-pb telecom/pb.vcf short.vcf\n");
        ASSERT_TRUE(c.done(30s)) << c.log();
        EXPECT_TRUE(l.released());
    }
    EXPECT_GT(a.lines("with db lock error"), warned) << a.proc->output();
    // 30 contacts and the owner's card: waiting for the lock cost no cards.
    EXPECT_NE(std::string::npos,
              check("cards dump.json short.vcf 2.1 '" + a.root.path() + kOwner + "'").find("cards 31 ok"));
    {
        DbLock l(a.root, db, work, 2000, 2);
        ASSERT_TRUE(l.held());
        c.step("pull-pb telecom/pb.vcf long.vcf\nexpect C4\n");
        ASSERT_TRUE(c.done(30s)) << c.log();
        // answered while the lock is still held
        EXPECT_EQ(0, access(l.flag.c_str(), F_OK));
        EXPECT_TRUE(l.released());
    }
    // Same session as the failed pull, which must not have ended it or left anything behind.
    c.step("pull-pb telecom/pb.vcf next.vcf\n");
    ASSERT_TRUE(c.done(30s)) << c.log();
    EXPECT_NE(std::string::npos,
              check("cards dump.json next.vcf 2.1 '" + a.root.path() + kOwner + "'").find("cards 31 ok"));
    EXPECT_EQ(0, c.close()) << c.log();
    // An Abort sent once the listing's call-out waits on the lock (the access was answered) is
    // answered alone, when the call-out is back; the next listing is served whole.
    RawObex o;
    ASSERT_TRUE(o.open(port)) << o.error;
    {
        DbLock l(a.root, db, work, 300, 3);
        ASSERT_TRUE(l.held());
        // Counts the log lines first and waits for one more, so the Abort leaves only after the
        // daemon has started on this listing.
        size_t listed = a.lines("PBS Get Vcard List: Name [/telecom/pb]");
        ASSERT_TRUE(o.send(o.get_listing())) << o.error;
        ASSERT_TRUE(a.wait_lines("PBS Get Vcard List: Name [/telecom/pb]", listed + 1, 10s))
            << a.proc->output();
        EXPECT_TRUE(l.p->running()); /* still held: the call-out is out */
        ASSERT_TRUE(o.send(o.abort()));
        // the stack answers the outstanding Get first (a Continue without a body), then the
        // Abort, and nothing of the listing comes
        auto r = o.read(10s);
        EXPECT_EQ((std::vector<uint8_t>{0x90, 0x00, 0x08, 0xCB, o.id[0], o.id[1], o.id[2], o.id[3]}), r)
            << o.error;
        r = o.read(10s);
        EXPECT_EQ((std::vector<uint8_t>{0xA0, 0x00, 0x03}), r) << o.error;
        EXPECT_TRUE(l.released());
    }
    // The retry message names the listing's own query, which shows that the listing had run into
    // the lock.
    EXPECT_NE(std::string::npos,
              sh("grep 'select name from view_v1_people ORDER BY _id with db lock error' '" +
                 a.root.log_path() + "'")
                  .find("1th try"));
    std::string body;
    ASSERT_TRUE(o.send(o.get_listing())) << o.error;
    // Each Continue (0x90) is answered with another Get; any other code ends the loop and has to
    // be 0xA0. The size check stops the test on an empty answer before r[0] is read.
    for (;;) {
        auto r = o.read(10s);
        ASSERT_GE(r.size(), 3u) << o.error;
        body += RawObex::body(r);
        if (r[0] != 0x90) {
            EXPECT_EQ(0xA0, r[0]);
            break;
        }
        ASSERT_TRUE(o.send(o.get_next()));
    }
    // The text must begin at the XML declaration: anything before it would be left over from the
    // aborted listing.
    EXPECT_EQ(0u, body.find("<?xml")) << body;
    EXPECT_NE(std::string::npos, body.find("</vCard-listing>")) << body;
    ASSERT_TRUE(o.send(o.disconnect()));
    // at() throws on an empty answer, which gtest reports as a failure of this test.
    EXPECT_EQ(0xA0, o.read(10s).at(0));
    o.shut();
    // the database goes away
    ASSERT_EQ(0, rename(db.c_str(), (db + ".away").c_str()));
    int rc;
    std::string out =
        peer("gone", "connect target pbap\npull-pb telecom/pb.vcf gone.vcf\nexpect C1\ndisconnect\n", &rc);
    EXPECT_EQ(0, rc) << out;
    ASSERT_TRUE(framework_done());
    // SQLite by default creates a database file it is asked to open and cannot find, so a failed
    // pull could leave an empty one here.
    EXPECT_FALSE(std::ifstream(db).good()); /* nothing made one */
    EXPECT_EQ(before, sh("sha256sum < '" + db + ".away'"));
}

// zero-filled text fields of a tunnel payload, as hex
static std::string field(const std::string& text, size_t size) {
    // Writes exactly size bytes, two digits each, cutting longer text and filling the rest with
    // 00. "/sdcard/in.vcf" in a field of 513 gives 28 digits of text and 998 zeros.
    std::string hex;
    char b[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(b, sizeof b, "%02x", i < text.size() ? (unsigned char)text[i] : 0);
        hex += b;
    }
    return hex;
}

// The object push methods of the vCard bridge: received cards stored as contacts with the
// duplicate modes, a file of three cards split, and cards created from a contact and from a
// fixed-dialling entry, read back by python3-vobject.
TEST_F(PbsAir, ObjectPushCardsBecomeContactsAndContactsCards) {
    ASSERT_NO_FATAL_FAILURE(make_db(10, 0));
    // Starts the daemons without up(): this test needs neither the PBS framework nor the relay,
    // only the tunnel client run below.
    start("672:64:8:1");
    ASSERT_TRUE(a.wait_lines("OPS Supported Formats", 1, 30s)) << a.proc->output();
    std::string sd = a.root.path() + "/sdcard";
    ASSERT_EQ(0, system(("mkdir -p '" + sd + "'").c_str()));
    // tee keeps the raw bytes for the later comparison. 300 bytes are 400 base64 characters: six
    // lines of 60 and one of 40.
    std::string photo = sh("head -c 300 /dev/urandom | tee '" + work + "/photo.bin' | base64 -w 60");
    // The note tests both quoted-printable rules: =C3=A9 and =3D are encoded bytes, and the = at
    // the line's end is a soft break that vanishes, so the stored text is "café =end". The parts
    // of N come as family, given, middle and prefix, which gives "Dr John Smith".
    std::string card =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;John;;Dr;\r\nTEL;CELL:+1 555 0100\r\n"
        "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:caf=C3=A9 "
        "=3D=\r\nend\r\nPHOTO;ENCODING=BASE64;JPEG:\r\n";
    std::istringstream lines(photo);
    // A leading space marks each base64 line as a continuation of the PHOTO property; the empty
    // line added after the loop ends it.
    for (std::string l; std::getline(lines, l);) card += " " + l + "\r\n";
    card += "\r\nEND:VCARD\r\n";
    std::ofstream(sd + "/in.vcf") << card;
    std::ofstream(sd + "/cards.vcf")
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:One;Ann\r\nEND:VCARD\r\n"
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Two;Bo\r\nEND:VCARD\r\n"
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Three;Cy\r\nFN:Cy Three\r\nEND:VCARD\r\n";
    std::string id = sh("sqlite3 '" + db +
                        "' \"SELECT _id FROM view_v1_people WHERE name NOT LIKE '%;%' AND name != '' "
                        "ORDER BY _id LIMIT 1\"");
    id.erase(id.find_last_not_of("\n") + 1);
    // The path fills 513 bytes, then come the mode byte and a zero byte: mode 2 ends the payload
    // with "0200".
    auto store = [&](const char* path, int mode) {
        char m[8];
        snprintf(m, sizeof m, "%02x00", mode);
        return "method d 37 " + field(path, 513) + m;
    };
    auto create = [&](const std::string& src, const char* path) {
        return "method d 36 " + field(src, 50) + field(path, 513);
    };
    std::string out;
    // The client runs its steps in order, so each wait belongs to the call before it. The same
    // card is stored four times: first as new (result 1), then as a duplicate in modes 0, 1 and 2,
    // with results 2, 3 and 4. A file that is not there gives no signal at all, while an unknown
    // source for a card gives result 0.
    int code = e2e::run(a.root,
                        {FWC_BIN,
                         "-t",
                         "30000",
                         "connect d",
                         "register d DTUN",
                         store("/sdcard/in.vcf", 0),
                         "op-wait d OP_STORE_VCARD result=1 path=/sdcard/in.vcf",
                         store("/sdcard/in.vcf", 0),
                         "op-wait d OP_STORE_VCARD result=2",
                         store("/sdcard/in.vcf", 1),
                         "op-wait d OP_STORE_VCARD result=3",
                         store("/sdcard/in.vcf", 2),
                         "op-wait d OP_STORE_VCARD result=4",
                         store("/sdcard/cards.vcf", 0),
                         "op-wait d OP_STORE_VCARD result=1 path=/sdcard/cards-1.vcf",
                         "op-wait d OP_STORE_VCARD result=1 path=/sdcard/cards-2.vcf",
                         "op-wait d OP_STORE_VCARD result=1 path=/sdcard/cards-3.vcf",
                         store("/sdcard/none.vcf", 0),
                         "op-no-signal d OP_STORE_VCARD 500",
                         create("content://contacts/view_v1_people/" + id, "/sdcard/made.vcf"),
                         "op-wait d OP_CREATE_VCARD result=1 path=/sdcard/made.vcf",
                         create("obex://fdn/911;Anna", "/sdcard/fdn.vcf"),
                         "op-wait d OP_CREATE_VCARD result=1 path=/sdcard/fdn.vcf",
                         create("content://contacts/other/1", "/sdcard/bad.vcf"),
                         "op-wait d OP_CREATE_VCARD result=0"},
                        &out, {}, 60s);
    ASSERT_EQ(0, code) << out;
    auto q = [&](const std::string& sql) { return sh("sqlite3 '" + db + "' \"" + sql + "\""); };
    // Four stores of the same card leave two rows, so the three repeats together added just one.
    EXPECT_EQ("2\n", q("SELECT count(*) FROM view_v1_people WHERE name='Dr John Smith'"));
    EXPECT_EQ("caf\xC3\xA9 =end\n", q("SELECT notes FROM view_v1_people WHERE name='Dr John Smith' LIMIT 1"));
    // SQLite's hex() writes capitals and xxd small letters, hence the tr; the wide column setting
    // keeps all 600 digits on one line.
    EXPECT_EQ(sh("xxd -p -c 1000 '" + work + "/photo.bin' | tr a-f A-F"),
              q("SELECT hex(data) FROM view_v1_photos JOIN view_v1_people ON person = view_v1_people._id "
                "WHERE name='Dr "
                "John Smith' LIMIT 1"));
    // UNION ALL is needed: a plain UNION would merge the three equal counts into a single row.
    EXPECT_EQ("1\n1\n1\n",
              q("SELECT count(*) FROM view_v1_people WHERE name IN ('Ann One') UNION ALL SELECT count(*) "
                "FROM view_v1_people WHERE name='Bo Two' UNION ALL SELECT count(*) FROM view_v1_people "
                "WHERE name='Cy Three'"));
    for (int i = 1; i <= 3; i++) EXPECT_TRUE(a.root.exists("/sdcard/cards-" + std::to_string(i) + ".vcf"));
    // the cards read back to the rows
    std::string name = q("SELECT name FROM view_v1_people WHERE _id=" + id);
    name.erase(name.find_last_not_of("\n") + 1);
    std::string nums = q("SELECT number FROM view_v1_phones WHERE person=" + id + " ORDER BY _id");
    std::string read =
        sh("/usr/bin/python3 -c \"import vobject,sys\nc=vobject.readOne(open(sys.argv[1]).read())\n"
           "print(c.fn.value)\nfor t in c.contents.get('tel',[]): print(t.value)\" '" +
           sd + "/made.vcf' 2>&1");
    // The script prints the formatted name and then one number per line, the same layout as the
    // two queries joined. A contact without numbers also matches, as both sides then end after the
    // name.
    EXPECT_EQ(name + "\n" + nums, read);
    read =
        sh("/usr/bin/python3 -c \"import vobject,sys\nc=vobject.readOne(open(sys.argv[1]).read())\n"
           "print(c.fn.value, c.n.value.family, c.tel.value)\" '" +
           sd + "/fdn.vcf' 2>&1");
    // In the fixed-dialling source the number stands before the semicolon and the name after it;
    // the one name fills both the formatted name and the family name.
    EXPECT_EQ("Anna Anna 911\n", read);
}

}  // namespace
