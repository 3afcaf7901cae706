// Two daemons on the emulator's air: A runs the printer role (job channel 6, status
// channel 7, its record published as a printer publishes it), B the sender. B finds the
// printer by SDP, asks for its attributes, creates a job, sends a document and follows the
// job on the status channel; the received file is byte for byte the sent one.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bpp pr soap 7").find("attrs 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"))
        << a.last("bpp pr soap 7");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 7", 1)) << b.proc->output();
    std::string attrs = b.last("vmkd-test: bpp snd soap 7");
    EXPECT_NE(std::string::npos, attrs.find("name 'vmkd test printer' location 'lab <2>'")) << attrs;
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
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr doc").find("type text/plain name doc.txt job 1001"));
    std::string got = a.last("vmkd-test: bpp pr received doc.txt");
    EXPECT_NE(std::string::npos, got.find("bytes 1048576 sha256 " + want)) << got;
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 5 chnl 1 status 0", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd progress chnl 1").find("bytes 1048576 total 1048576"));
    EXPECT_GE(b.lines("vmkd-test: bpp snd progress chnl 1"), 2u);

    b.send("bpp-event 1001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd soap 11", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bpp snd soap 11").find("job 1001 job_state 1 printer_state 2"))
        << b.last("soap 11");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bpp pr soap 11").find("chnl 2 job 1001"));

    // stopping the job channel closes the status channel with it
    b.send("bpp-sender-stop");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 2", 1)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: bpp snd evt 2 chnl 1", 1)) << b.proc->output();
}

}  // namespace
