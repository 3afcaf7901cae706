// B's file-transfer client against A's file transfer server (enabled and granted by A's
// framework): a folder listing, a PUT and a GET back with equal SHA-256, a PUT of a path
// without a file name that sends nothing, and an abort of a GET settled within 7000 ms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

// Drives B's file-transfer client by test commands against two servers: A's own file transfer
// server, and an imaging peer placed behind A. FtcAir prepares folders and properties in SetUp,
// but each test calls up() itself, after placing the files it needs in advance; up() leaves B with
// an open session. A test then sends B a command, waits until the matching log line has appeared a
// given number of times, and reads the status from the last one. Contents are compared on disk by
// digest, and the server's own log shows whether a request reached it.
class FtcAir : public TwoDaemonsOnAir {
  protected:
    // Host path of the folder that A's daemon knows as /sdcard/bt.
    std::string served;
    std::unique_ptr<e2e::Process> fw;
    void SetUp() override {
        // The mask is inherited by the processes started later, so files and folders they create
        // keep the permission bits asked for.
        umask(0);
        // Properties have to be in place before up() starts the daemons.
        a.root.set_prop("service.qntr.bt.activation", "1");
        a.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        a.root.set_prop("service.qntr.bt.FTS_ROOT_FOLDER", "/sdcard/bt");
        served = a.root.path() + "/sdcard/bt";
        // One shell command makes A's two folders and B's empty /sdcard/dir, which the PUT without
        // a file name points at. The && lets a failure in either half fail the assertion.
        ASSERT_EQ(0, system(("mkdir -p '" + served + "' '" + a.root.path() + "/data/misc/bluetoothd' '" +
                             b.root.path() + "/sdcard/dir' && chmod 0777 '" + served + "'")
                                .c_str()));
    }
    void TearDown() override {
        // fw is still null when a test stops before up() has created it.
        if (fw && fw->running()) fw->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    // A failed ASSERT in here returns from up() alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void up() {
        start("672:64:8:1");
        // The framework client can register for FTPS only after the daemon has registered that
        // subsystem.
        ASSERT_TRUE(a.wait_lines("VMK_IF_RegisterSubSystem result = 0 vmk_if_fts_handle", 1, 30s))
            << a.proc->output();
        // The closing sleep keeps this client attached, so that it goes on granting access
        // requests during the test; TearDown ends it.
        fw = std::make_unique<e2e::Process>(
            a.root, std::vector<std::string>{FWC_BIN, "-t", "60000", "connect f", "register f FTPS",
                                             "ftps-auto f grant", "ftps-enable f", "ftps-wait f ENABLE_EVT",
                                             "sleep 60000"});
        // B's search below would find no record if it ran before this line appears.
        ASSERT_TRUE(a.wait_lines("FTS:  SDP Registered", 1, 10s)) << a.proc->output() << fw->output();
        // Makes A connectable now that its modules are up; both the search and the open need to
        // reach it.
        ASSERT_NE(std::string::npos, emu_ctl("0:scan 2").find("ok"));
        b.send(std::string("sdp-search ") + kA + " 0x1106 1");
        ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", 1, 30s)) << b.proc->output();
        std::smatch m;
        std::string rec = b.last("vmkd-test: sdp rec 0");
        // The channel is taken from A's record instead of being assumed: "rfcomm 5 " would hand 5
        // to ftc-open.
        ASSERT_TRUE(std::regex_search(rec, m, std::regex("rfcomm (\\d+) "))) << rec;
        // Both sides must be ready to confirm before ftc-open, or a security prompt would be left
        // without an answer.
        for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
        b.send(std::string("ftc-open ") + kA + " " + m[1].str());
        ASSERT_TRUE(b.wait_lines("vmkd-test: ftc open", 1, 30s)) << b.proc->output() << a.proc->output();
    }
    // Cutting at 64 characters leaves the bare hex digest, without file name or newline.
    static std::string sha(const std::string& path) {
        return sh("sha256sum '" + path + "' | cut -c1-64").substr(0, 64);
    }
};

TEST_F(FtcAir, ListsPutsAndGetsBackWithEqualDigests) {
    std::ofstream(served + "/readme.txt") << "hello from A";
    // The server lists only files named here, so readme.txt has to be in it; up.bin is named ahead
    // of its PUT.
    std::ofstream(a.root.path() + "/data/misc/bluetoothd/browselist.txt") << "readme.txt\nup.bin\n";
    ASSERT_NO_FATAL_FAILURE(up());

    b.send("ftc-list - /list.xml");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc list done", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc list done").find("status 0"));
    std::ifstream lf(b.root.path() + "/list.xml");
    std::string xml((std::istreambuf_iterator<char>(lf)), {});
    EXPECT_NE(std::string::npos, xml.find("<folder-listing")) << xml;
    EXPECT_NE(std::string::npos, xml.find("name=\"readme.txt\"")) << xml;
    // The closing tag shows that the listing arrived to its end.
    EXPECT_NE(std::string::npos, xml.find("</folder-listing>")) << xml;

    sh("head -c 200000 /dev/urandom > '" + b.root.path() + "/sdcard/up.bin'");
    // Taken from the source before any transfer, so the stored copy and the one fetched back are
    // both held against the same digest.
    std::string want = sha(b.root.path() + "/sdcard/up.bin");
    b.send("ftc-put /sdcard/up.bin");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc put done", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc put done").find("status 0")) << a.proc->output();
    EXPECT_EQ(want, sha(served + "/up.bin"));
    EXPECT_EQ(1u, a.lines("FTS File Put")) << a.proc->output();

    // Saved under another name, so the digest below cannot be that of B's own up.bin.
    b.send("ftc-get up.bin /sdcard/back.bin");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc get done", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc get done").find("status 0"));
    EXPECT_EQ(want, sha(b.root.path() + "/sdcard/back.bin"));
    // The last report must reach the full size, not merely some progress.
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc progress").find("200000 of 200000"))
        << b.last("ftc progress");
}

TEST_F(FtcAir, APutOfAPathWithoutFileNameSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(up());
    // The path ends in a slash, so nothing is left to serve as the object's name.
    b.send("ftc-put /sdcard/dir/");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc put done", 1)) << b.proc->output();
    // Any status but 0 will do; the test does not fix which one.
    EXPECT_EQ(std::string::npos, b.last("vmkd-test: ftc put done").find("status 0"));
    // the connection still serves, and the server saw no Put: nothing was asked or stored
    b.send("ftc-list - /list.xml");
    // The finished listing also orders the checks below: a Put sent before it would have reached
    // the server by now.
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc list done", 1)) << b.proc->output();
    EXPECT_EQ(0u, a.lines("FTS File Put")) << a.proc->output();
    EXPECT_TRUE(sh("ls -A '" + served + "'").empty()) << sh("ls -la '" + served + "'");
}

TEST_F(FtcAir, AnAbortedGetSettlesWithinSevenSeconds) {
    // Large enough that the GET is still running when the abort is sent.
    sh("head -c 8000000 /dev/urandom > '" + served + "/big.bin'");
    std::ofstream(a.root.path() + "/data/misc/bluetoothd/browselist.txt") << "big.bin\n";
    ASSERT_NO_FATAL_FAILURE(up());
    b.send("ftc-get big.bin /sdcard/big.bin");
    // Three progress lines prove that data is flowing, so the abort meets a transfer and not a
    // request still being set up.
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc progress", 3, 60s)) << b.proc->output();
    // Read before the command is sent, so its delivery counts towards the limit.
    auto asked = std::chrono::steady_clock::now();
    b.send("ftc-abort");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc get done", 1, 10s)) << b.proc->output();
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took.count(), 7000);
    // An aborted GET reports through the same line as a finished one; status 0 here would mean the
    // file was complete before the abort took hold.
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc get done").find("status 6")) << b.proc->output();
    // the part received is not left behind, and the connection takes the next request
    EXPECT_TRUE(
        wait_until([&] { return access((b.root.path() + "/sdcard/big.bin").c_str(), F_OK) != 0; }, 5s));
    b.send("ftc-list - /list.xml");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc list done", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc list done").find("status 0"));
}

// B's file-transfer client pushes photos to the imaging responder of tools/obex_peer (written
// apart from the daemon), behind A's relay channel 8 and an imaging record, through the
// imaging client: the responder's capabilities, a photo stored whole, the thumbnail it asks
// for, a file that is no image refused before anything is sent, and the close
class FtcImaging : public TwoDaemonsOnAir {
  protected:
    std::unique_ptr<e2e::Process> peer;
    // The peer's folder on the host, where received photos land, with thumbnails under .thumbnails
    // by handle.
    std::string proot;
    void TearDown() override {
        if (peer && peer->running()) peer->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    // A file that is missing gives an empty string, which cannot match the digest of an existing
    // source.
    static std::string sha(const std::string& path) {
        return sh("sha256sum '" + path + "' 2>/dev/null | cut -c1-64").substr(0, 64);
    }
};

TEST_F(FtcImaging, ImagesGoThroughTheImagingClient) {
    start("672:64:8:1");
    proot = a.root.path() + "/peer-imaging";
    ASSERT_TRUE(imaging_peer_behind(a, OBEX_PEER, proot, {"--ask-thumbnail"}, &peer));

    std::string dir = b.root.path() + "/sdcard";
    sh("mkdir -p '" + dir + "'");
    // a 640x480 JPEG: its frame header, then the scan
    sh("printf '\\377\\330\\377\\300\\000\\021\\010\\001\\340\\002\\200\\003\\001\\042"
       "\\000\\002\\021\\001\\003\\021\\001\\377\\332\\000\\010\\001\\001\\000\\000"
       "\\077\\000' > '" +
       dir + "/photo.jpg'; head -c 90000 /dev/urandom >> '" + dir +
       "/photo.jpg'; head -c 2000 /dev/urandom > '" + dir + "/thm.jpg'; echo text > '" + dir + "/note.txt'");
    b.send(std::string("ftc-open ") + kA + " 1 bip");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc open service 13", 1, 30s)) << b.proc->output() << peer->output();
    // The capabilities arrive after the open, so the first PUT waits for them.
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc imaging caps", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc imaging caps").find("formats 2 first JPEG"))
        << b.last("ftc imaging caps");

    b.send("ftc-put /sdcard/photo.jpg");
    // No "put done" is expected yet: the responder first asks for the thumbnail, and handle
    // 1000001 is the name it is stored under below.
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc thumbnail asked for /sdcard/photo.jpg handle 1000001", 1, 30s))
        << b.proc->output() << peer->output();
    EXPECT_EQ(sha(dir + "/photo.jpg"), sha(proot + "/photo.jpg")) << peer->output();
    EXPECT_GE(b.lines("vmkd-test: ftc progress"), 1u);
    // thm.jpg is random bytes with no JPEG header, yet it is sent, as the answer to the open
    // thumbnail request.
    b.send("ftc-put /sdcard/thm.jpg");
    // The count is still 1: photo and thumbnail together end in a single "put done".
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc put done", 1, 30s)) << b.proc->output() << peer->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc put done").find("status 0"));
    EXPECT_EQ(sha(dir + "/thm.jpg"), sha(proot + "/.thumbnails/1000001")) << peer->output();

    size_t puts = 0;
    // Stepping one past each match makes the next search find a later one. This baseline is taken
    // once the photo's exchange is over.
    for (size_t at = 0; (at = peer->output().find("recv Put", at)) != std::string::npos; at++) puts++;
    b.send("ftc-put /sdcard/note.txt");
    // Waiting for the second "put done" means the refusal is settled before the Puts are counted
    // again.
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc put done", 2, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: ftc put done").find("status 1"));
    size_t after = 0;
    for (size_t at = 0; (at = peer->output().find("recv Put", at)) != std::string::npos; at++) after++;
    EXPECT_EQ(puts, after) << "nothing sent for a file that is no image";

    b.send("ftc-close");
    ASSERT_TRUE(b.wait_lines("vmkd-test: ftc close status 0", 1, 30s)) << b.proc->output();
    // B's own close line does not prove that the peer saw it, so the peer's output is polled too.
    EXPECT_TRUE(
        wait_until([&] { return peer->output().find("connection closed") != std::string::npos; }, 10s))
        << peer->output();
}

}  // namespace
