// Two daemons on the emulator's air: A runs the printer role (job channel 6, status
// channel 7, its record published as a printer publishes it), B the sender. B finds the
// printer by SDP, asks for its attributes, creates a job, sends a document and follows the
// job on the status channel; the received file is byte for byte the sent one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class BppAir : public TwoDaemonsOnAir {
  protected:
    std::string pr_dir, snd_dir;
    void printer(const std::string& opts = "") {
        pr_dir = a.root.path() + "/printed";
        ASSERT_EQ(0, mkdir(pr_dir.c_str(), 0700));
        a.send("bpp-printer 6 7 root=" + pr_dir + " " + opts);
        ASSERT_TRUE(a.wait_lines("vmkd-test: bpp printer record", 1)) << a.proc->output();
        EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp printer record").find("GOEP_SUCCESS"));
        ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr started instances 1", 1)) << a.proc->output();
    }
    // B's sender connects the job channel (found by SDP) and then the status channel
    void sender(const std::string& opts = "") {
        snd_dir = b.root.path() + "/jobs";
        ASSERT_EQ(0, mkdir(snd_dir.c_str(), 0700));
        b.send(std::string("bpp-sender ") + kA + " root=" + snd_dir + " " + opts);
        ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 1 chnl 1 connected", 1, 30s)) << b.proc->output();
        EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd evt 0 chnl 1").find("status 0"));
        b.send("bpp-status");
        ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 1 chnl 2 connected", 1, 30s)) << b.proc->output();
    }
    std::string make_file(const std::string& name, size_t size) {
        std::string path = snd_dir + "/" + name;
        sh("head -c " + std::to_string(size) + " /dev/urandom > '" + path + "'");
        return sh("sha256sum '" + path + "' | cut -c1-64").substr(0, 64);
    }
};

TEST_F(BppAir, SenderFindsPrinterAsksCreatesSendsAndFollows) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(sender());

    // every printer attribute is asked for, in order, and the answer comes back parsed
    b.send("bpp-attrs 0xFFFFFFFF");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr soap 7", 1)) << a.proc->output();
    EXPECT_NE(
        std::string::npos,
        a.last("vmkd-test: bpp pr soap 7").find("attrs 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"))
        << a.last("bpp pr soap 7");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 7", 1)) << b.proc->output();
    std::string attrs = b.last("vmkd-test: bpp snd soap 7");
    // the operator comes after the location and shares its field: the later text stays
    EXPECT_NE(std::string::npos, attrs.find("name 'vmkd test printer' location 'vmkd'")) << attrs;
    EXPECT_NE(std::string::npos, attrs.find("color 1 max_copies 300 media_sizes 4")) << attrs;
    EXPECT_NE(std::string::npos, attrs.find("formats text/plain,image/jpeg")) << attrs;

    b.send("bpp-create-job name=a</JobName><Copies>99 copies=2");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 8", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd soap 8").find("job 1001")) << b.last("soap 8");
    // the job name stayed one item, with its text whole
    EXPECT_TRUE(a.wait_lines("text 'a</JobName><Copies>99'", 1)) << a.proc->output();

    std::string want = make_file("doc.txt", 1 << 20);
    b.send("bpp-send doc.txt text/plain job=1001");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr received doc.txt", 1, 60s)) << a.proc->output();
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bpp pr doc").find("type text/plain name doc.txt job 1001"));
    std::string got = a.last("vmkd-test: bpp pr received doc.txt");
    EXPECT_NE(std::string::npos, got.find("bytes 1048576 sha256 " + want)) << got;
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 5 chnl 1 status 0", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bpp snd progress chnl 1").find("bytes 1048576 total 1048576"));
    EXPECT_GE(b.lines("vmkd-test: bpp snd progress chnl 1"), 2u);

    b.send("bpp-event 1001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 11", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bpp snd soap 11").find("job 1001 job_state 1 printer_state 2"))
        << b.last("soap 11");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr soap 11").find("chnl 2 job 1001"));

    // the job's attributes and the margins of a medium, asked on the job channel
    b.send("bpp-job-attrs 1001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 9", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd soap 9").find("job 1001 job_state 1"))
        << b.last("soap 9");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr soap 9").find("job 1001"));
    b.send("bpp-margins iso_a4_210x297mm");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 13", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bpp snd soap 13").find("margins '5.0mm 5.0mm 5.0mm 5.0mm'"))
        << b.last("soap 13");

    // stopping the job channel closes the status channel with it
    b.send("bpp-sender-stop");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 2", 1)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 1", 1)) << b.proc->output();
}

TEST_F(BppAir, CancelJobDuringAPutAbortsThePutFirst) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(sender());
    make_file("big.bin", 16 << 20);
    b.send("bpp-send big.bin application/octet-stream job=1001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd progress chnl 1", 2, 30s)) << b.proc->output();
    b.send("bpp-cancel 1001");
    // the Put is aborted on the air before the CancelJob request goes out
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 6 chnl 1 aborted big.bin", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 10", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd soap 10").find("op_status 0x0 job 1001"));
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr soap 10", 1)) << a.proc->output();
    EXPECT_GE(a.lines("vmkd-test: bpp pr evt 6"), 1u) << a.proc->output();
    EXPECT_EQ(0u, a.lines("vmkd-test: bpp pr received big.bin"));
    EXPECT_EQ(0u, b.lines("vmkd-test: bpp snd evt 5 chnl 1"));
    // an abort without a job id stops the transfer alone
    b.send("bpp-send big.bin application/octet-stream job=1001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd progress chnl 1",
                             b.lines("vmkd-test: bpp snd progress chnl 1") + 2, 30s));
    b.send("bpp-abort");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 6 chnl 1 aborted big.bin", 2, 30s)) << b.proc->output();
    EXPECT_EQ(1u, b.lines("vmkd-test: bpp snd soap 10"));
    EXPECT_EQ(0u, a.lines("vmkd-test: bpp pr received big.bin"));
    // the channel goes on: the next document arrives whole
    std::string want = make_file("after.txt", 5000);
    b.send("bpp-send after.txt text/plain job=1001");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr received after.txt bytes 5000 sha256 " + want, 1))
        << a.proc->output();
}

// the printer's answer to a document decides the status the sender reports
TEST_F(BppAir, DocumentStatusFollowsThePrintersAnswer) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer("doc-rsp=0x40"));
    ASSERT_NO_FATAL_FAILURE(sender());
    make_file("d.txt", 3000);
    const struct {
        const char* rsp;
        int status;
    } cases[] = {{"0x40", 2}, {"0x4F", 8}, {"0x43", 1}, {"0x20", 0}};
    size_t n = 0;
    for (const auto& c : cases) {
        a.send(std::string("bpp-doc-rsp ") + c.rsp);
        ASSERT_TRUE(a.wait_lines("vmkd-test: bpp-doc-rsp -> 0", ++n));
        b.send("bpp-send d.txt text/plain");
        ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 5 chnl 1", n)) << b.proc->output();
        EXPECT_NE(std::string::npos,
                  b.last("vmkd-test: bpp snd evt 5 chnl 1").find("status " + std::to_string(c.status)))
            << c.rsp << ": " << b.last("bpp snd evt 5");
    }
}

// a file that cannot be read further ends the document with 4, and the Put the printer
// was waiting to continue is aborted on the air
TEST_F(BppAir, ReadFailureEndsTheDocumentAndAbortsThePut) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(sender("fail-read-after=3"));
    make_file("broken.bin", 1 << 20);
    b.send("bpp-send broken.bin application/octet-stream");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 5 chnl 1", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd evt 5 chnl 1").find("status 4"));
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr evt 6", 1)) << a.proc->output();
    EXPECT_EQ(0u, a.lines("vmkd-test: bpp pr received broken.bin"));
}

// A long list comes over several packets and gives one event with nothing lost
TEST_F(BppAir, LongAttributeAnswerOverSeveralPackets) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer("media-sizes=3000"));
    ASSERT_NO_FATAL_FAILURE(sender());
    a.send("bpp-trace 4");
    b.send("bpp-attrs 0xFFFFFFFF");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 7", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd soap 7").find("media_sizes 3000"))
        << b.last("bpp snd soap 7");
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bpp snd media first").find("first custom_m0_100x150mm last custom_m2999_"));
    // more than three packets of answer, one event
    EXPECT_GE(a.lines("bpp answer part: "), 3u) << a.proc->output();
    b.send("bpp-create-job");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 8", 1)) << b.proc->output();
    EXPECT_EQ(1u, b.lines("vmkd-test: bpp snd soap 7"));
}

// B's document with referenced objects starts its service; A's instance pulls from it
TEST_F(BppAir, ReferencedObjectsArePulledByThePrinter) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(sender());
    std::string doc = make_file("page.html", 4000);
    sh("head -c 250 /dev/urandom > '" + snd_dir + "/pic.bin'");
    b.send("bpp-send page.html application/xhtml+xml job=7 ref=1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 0 chnl 3 status 0", 1)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr received page.html bytes 4000 sha256 " + doc, 1))
        << a.proc->output();
    // the document is not complete while its objects may still be asked for
    EXPECT_EQ(0u, b.lines("vmkd-test: bpp snd evt 5 chnl 1"));

    a.send("bpp-ref-connect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 1 chnl 3 connected", 1, 30s)) << b.proc->output();
    a.send("bpp-ref-get tail.bin pic.bin 100 0 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr ref obj done h 1", 1)) << a.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr ref obj done").find("rsp 0x20"));
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd progress chnl 3").find("bytes 250 total 250"))
        << b.last("progress chnl 3");
    EXPECT_EQ(sh("tail -c 150 '" + snd_dir + "/pic.bin' | sha256sum | cut -c1-64"),
              sh("sha256sum < '" + pr_dir + "/tail.bin' | cut -c1-64"));

    // names that are no plain name of the folder are not found
    a.send("bpp-ref-get x.bin ../pic.bin 0 0 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr ref obj done h 1", 2)) << a.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr ref obj done").find("rsp 0x44"));
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd ref obj").find("../pic.bin not found"));

    // the printer's disconnect ends the service and completes the document
    a.send("bpp-ref-disconnect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 5 chnl 3 status 0", 1)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 3", 1)) << b.proc->output();

    check_captures({"UIH"});
    // tshark reads the printing profile's parameters: job id, offset, count, file size, and
    // the Length of the piece that was served
    for (int c : {0, 1}) {
        std::string v =
            sh("tshark -o btrfcomm.rfcomm.decode_by.enabled:TRUE -r '" + cap(c) +
               "' -Y obex -V 2>/dev/null | grep -E 'Job ID:|Offset:|Count:|File Size:|Length:' | sort -u");
        for (const char* want : {"Job ID: 7 (0x00000007)", "Offset: 100 (0x00000064)", "Count: 0",
                                 "File Size: 250", "Length: 150"})
            EXPECT_NE(std::string::npos, v.find(want)) << "capture " << c << ": " << want << "\n" << v;
    }
}

// tools/obex_peer pulls referenced objects from B's service as a printer would, through A's
// relay of the service's channel (A is the printer of B's job, so the service lets it in)
TEST_F(BppAir, ObexPeerPullsReferencedObjects) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(sender());
    make_file("page.html", 1000);
    sh("head -c 250 /dev/urandom > '" + snd_dir + "/pic.bin'");
    b.send("bpp-send page.html application/xhtml+xml ref=1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 0 chnl 3 status 0", 1)) << b.proc->output();
    a.send(std::string("sdp-search ") + kB + " 0x1120 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sdp done", 1, 30s)) << a.proc->output();
    std::string rec = a.last("vmkd-test: sdp rec 0");
    ASSERT_NE(std::string::npos, rec.find("rfcomm ")) << rec;
    int scn = atoi(rec.substr(rec.find("rfcomm ") + 7).c_str());
    ASSERT_GT(scn, 0) << rec;
    a.send(std::string("obx-relay ") + kB + " " + std::to_string(scn) + " 0");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx relay listening tcp", 1)) << a.proc->output();
    const int port = relay_port(a);
    ASSERT_GT(port, 0) << a.last("obx relay listening");
    std::string work = a.root.path() + "/peer";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    std::ofstream(work + "/script") << "connect target 0000112000001000800000805F9B34FB\n"
                                    << "ref-get pic.bin 100 0 tail.bin\n"
                                    << "ref-get pic.bin 0 50 head.bin\n"
                                    << "ref-get ../pic.bin 0 0 x.bin\n"
                                    << "expect C4\n"
                                    << "disconnect\n";
    std::string out =
        sh("cd '" + work + "' && timeout 60 python3 " OBEX_PEER " client 127.0.0.1:" + std::to_string(port) +
           " script 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_NE(std::string::npos, out.find("referenced object of 150 bytes: Length=150 FileSize=250")) << out;
    EXPECT_NE(std::string::npos, out.find("referenced object of 50 bytes: Length=50 FileSize=250")) << out;
    EXPECT_EQ(sh("tail -c 150 '" + snd_dir + "/pic.bin' | sha256sum"),
              sh("sha256sum < '" + work + "/tail.bin'"));
    EXPECT_EQ(sh("head -c 50 '" + snd_dir + "/pic.bin' | sha256sum"),
              sh("sha256sum < '" + work + "/head.bin'"));
    // the printer's disconnect completes B's document
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 5 chnl 3 status 0", 1)) << b.proc->output();
}

// a printer that authenticates its senders: the sender answers the challenge; a wrong
// password gets no connection
TEST_F(BppAir, PrinterAuthenticatesTheSender) {
    start("672:64:8:1");
    // every trace the printing core has, to show none of them carries the password
    a.send("bpp-trace 5");
    b.send("bpp-trace 5");
    ASSERT_NO_FATAL_FAILURE(printer("auth=s3cret-pw"));
    ASSERT_NO_FATAL_FAILURE(sender("auth=s3cret-pw"));
    EXPECT_GE(b.lines("vmkd-test: bpp snd evt 3 chnl 1 challenged"), 1u);
    EXPECT_GE(a.lines("vmkd-test: bpp pr evt 3 h 1 chnl 1 password asked"), 1u);
    b.send("bpp-create-job");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 8", 1)) << b.proc->output();
    // neither daemon wrote the password anywhere in its log
    EXPECT_EQ(0u, a.lines("s3cret-pw"));
    EXPECT_EQ(0u, b.lines("s3cret-pw"));
}

TEST_F(BppAir, WrongPasswordGetsNoConnection) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer("auth=s3cret-pw"));
    snd_dir = b.root.path() + "/jobs";
    ASSERT_EQ(0, mkdir(snd_dir.c_str(), 0700));
    b.send(std::string("bpp-sender ") + kA + " root=" + snd_dir + " auth=wrong");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 3 chnl 1 challenged", 1, 30s)) << b.proc->output();
    // a wrong answer gets a fresh challenge, never the connection
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 3 chnl 1 challenged", 2, 30s)) << b.proc->output();
    EXPECT_EQ(0u, b.lines("vmkd-test: bpp snd evt 1 chnl 1 connected"));
    EXPECT_EQ(0u, a.lines("vmkd-test: bpp pr evt 1 h 1 chnl 1 connected"));
}

// stopping the job channel takes the referenced-object service with it: A's pull client is
// disconnected and B's record goes
TEST_F(BppAir, StoppingTheSenderEndsTheReferencedObjectService) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(sender());
    make_file("page.html", 1000);
    b.send("bpp-send page.html application/xhtml+xml ref=1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 0 chnl 3 status 0", 1)) << b.proc->output();
    a.send("bpp-ref-connect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 1 chnl 3 connected", 1, 30s)) << b.proc->output();
    a.send(std::string("sdp-search ") + kB + " 0x1120 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sdp done", 1, 30s)) << a.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: sdp done").find("recs 1")) << a.last("sdp done");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: sdp rec 0").find("name BPP REF OBJ SRV"))
        << a.last("sdp rec 0");
    b.send("bpp-sender-stop");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 3", 1)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 1", 1)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr evt 2 h 1 chnl 3", 1)) << a.proc->output();
    // the service's record is gone: A's search finds no referenced-object service
    a.send(std::string("sdp-search ") + kB + " 0x1120 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sdp done", 2, 30s)) << a.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: sdp done").find("recs 0")) << a.last("sdp done");
}

// tools/obex_peer's sender, written apart from the daemon, against A's printer through B's
// relay of A's job channel: its lxml checks read every answer the printer builds
TEST_F(BppAir, ObexPeerSenderAgainstThePrinter) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    b.send(std::string("obx-relay ") + kA + " 6 0");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay listening tcp", 1)) << b.proc->output();
    const int port = relay_port(b);
    ASSERT_GT(port, 0) << b.last("obx relay listening");
    std::string work = b.root.path() + "/peer";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    sh("head -c 300000 /dev/urandom > '" + work + "/doc.txt'");
    std::string want = sh("sha256sum '" + work + "/doc.txt' | cut -c1-64").substr(0, 64);
    std::ofstream(work + "/script") << "connect target 0000111800001000800000805F9B34FB\n"
                                    << "get-printer-attributes attrs.xml\n"
                                    << "create-job job.xml JobName=report Copies=2\n"
                                    << "send-document doc.txt text/plain job last name doc.txt\n"
                                    << "get-job-attributes ja.xml last\n"
                                    // a request the printer cannot read is refused, and the
                                    // channel goes on
                                    << "soap-hostile soap-end-tag\n"
                                    << "create-job bad.xml JobName=x\n"
                                    << "expect C0\n"
                                    << "soap-hostile soap-namespace\n"
                                    << "create-job bad2.xml JobName=x\n"
                                    << "expect C0\n"
                                    << "soap-hostile off\n"
                                    << "cancel-job c.xml last\n"
                                    << "disconnect\n";
    std::string out =
        sh("cd '" + work + "' && timeout 60 python3 " OBEX_PEER " client 127.0.0.1:" + std::to_string(port) +
           " script 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp pr received doc.txt bytes 300000 sha256 " + want, 1)) << out;
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr doc").find("job 1001")) << a.last("bpp pr doc");
    // a request without a list asks for all attributes
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr soap 7").find("attrs 35"));
    // the answers the peer kept are the printer's own texts
    EXPECT_NE(std::string::npos, sh("cat '" + work + "/attrs.xml'").find("vmkd test printer"));
    EXPECT_NE(std::string::npos, sh("cat '" + work + "/job.xml'").find("1001"));
    EXPECT_EQ(0u, a.lines("text 'x'")) << "a refused request reached the application";
}

// B's sender against tools/obex_peer's printer, which stands behind A's channels 6 and 7
// through A's relay: the peer checks every request with lxml and answers by the profile
TEST_F(BppAir, SenderAgainstTheObexPeerPrinter) {
    start("672:64:8:1");
    std::string proot = a.root.path() + "/peer-printer";
    ASSERT_EQ(0, mkdir(proot.c_str(), 0700));
    e2e::Process peer(
        a.root,
        {"/usr/bin/python3", OBEX_PEER, "server", "--profile", "printer", "--root", proot, "--port", "0"},
        {{"PYTHONUNBUFFERED", "1"}});
    ASSERT_TRUE(wait_until([&] { return peer.output().find("listening on") != std::string::npos; }, 10s))
        << peer.output();
    std::string listening = peer.output();
    int port = atoi(listening.substr(listening.find("listening on") + 12).c_str());
    ASSERT_GT(port, 0) << listening;
    a.send("bpp-relay-printer 6 7 " + std::to_string(port));
    ASSERT_TRUE(a.wait_lines("vmkd-test: bpp printer record", 1)) << a.proc->output();
    ASSERT_NO_FATAL_FAILURE(sender());

    b.send("bpp-attrs 0xFFFFFFFF");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 7", 1)) << b.proc->output() << peer.output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd soap 7").find("op_status 0x0"))
        << b.last("soap 7");
    b.send("bpp-create-job name=report copies=2");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 8", 1)) << peer.output();
    std::string created = b.last("vmkd-test: bpp snd soap 8");
    EXPECT_NE(std::string::npos, created.find("op_status 0x0 job 1 ")) << created;
    std::string want = make_file("doc.txt", 1 << 20);
    b.send("bpp-send doc.txt text/plain job=1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 5 chnl 1", 1, 60s)) << peer.output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd evt 5 chnl 1").find("status 0"));
    EXPECT_EQ(want, sh("sha256sum '" + proot + "/job1-doc.txt' | cut -c1-64").substr(0, 64));
    b.send("bpp-event 1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 11", 1)) << peer.output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd soap 11").find("op_status 0x0 job 1"));
    b.send("bpp-sender-stop");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 1", 1)) << b.proc->output();
    // every request passed the peer's checks: nothing was refused
    std::string log = peer.output();
    EXPECT_EQ(std::string::npos, log.find(" 0xC0")) << log;
    EXPECT_EQ(std::string::npos, log.find(" 0xC3")) << log;
    EXPECT_NE(std::string::npos, log.find("SOAP GetEvent")) << log;
    // each request ended with one more final Get carrying an empty End-of-Body
    size_t ends = 0;
    for (size_t at = log.find("recv Get final len=6 End-of-Body(0 bytes)"); at != std::string::npos;
         at = log.find("recv Get final len=6 End-of-Body(0 bytes)", at + 1))
        ends++;
    EXPECT_EQ(3u, ends) << log;
}

}  // namespace
