// Two daemons on the emulator's air, driven through their test entries: A runs the imaging
// responder on a folder, B's initiator finds it by SDP and connects once per service with
// that service's target: pushes a photo and its thumbnail, pulls the capabilities, the
// listing, the properties and the image back (SHA-256 equal), deletes it, asks the remote
// display, and starts a print job, for which A's secondary client pulls part of a
// referenced file from B's secondary server. The captures decode in tshark as OBEX with the
// imaging parameters named.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

// the ServiceID of B's referenced-objects service
const std::string kSid = "00112233445566778899aabbccddeeff";

class ImagingAir : public TwoDaemonsOnAir {
  protected:
    std::string fa, fb;  // the folders of A and B
    void folders() {
        fa = a.root.path() + "/img";
        fb = b.root.path() + "/img";
        ASSERT_EQ(0, mkdir(fa.c_str(), 0700));
        ASSERT_EQ(0, mkdir(fb.c_str(), 0700));
    }
    std::string file_sha(const std::string& path) {
        return sh("sha256sum '" + path + "' 2>/dev/null | cut -c1-64").substr(0, 64);
    }
    void respond(const std::string& opts) {
        a.send("bip-responder root=" + fa + " " + opts);
        ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder started", 1)) << a.proc->output();
    }
    // B's initiator for a service, connected; n counts the connections so far
    void connect(int service, size_t n) {
        b.send(std::string("bip-initiator ") + kA + " service=" + std::to_string(service) + " root=" + fb);
        ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator connected", n, 60s)) << b.proc->output();
        ASSERT_NE(std::string::npos, b.last("vmkd-test: bip initiator connected").find("status 0"))
            << b.last("initiator connected");
        ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder connected service " + std::to_string(service), 1))
            << a.proc->output();
    }
    // B's push initiator to A's imaging server, found by SDP
    void connect_to_server() {
        b.send(std::string("bip-initiator ") + kA + " service=1 root=" + fb);
        ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator connected", 1, 60s)) << b.proc->output();
        ASSERT_NE(std::string::npos, b.last("vmkd-test: bip initiator connected").find("status 0"))
            << b.last("initiator connected");
        ASSERT_TRUE(a.wait_lines("vmkd-test: bis open service 1", 1)) << a.proc->output();
    }
    void disconnect(size_t n) {
        b.send("bip-stop initiator");
        ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator closed", n, 30s)) << b.proc->output();
        ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder closed", n, 30s)) << a.proc->output();
    }
    // tshark's count of packets matching a filter, an RFCOMM channel read as OBEX
    int obex(int c, const std::string& filter, int channel = 6) {
        return atoi(sh("tshark -o btrfcomm.rfcomm.decode_by.enabled:TRUE -o 'uat:rfcomm_channels:\"" +
                       std::to_string(channel) + "\",\"obex\"' -r '" + cap(c) + "' -Y '" + filter +
                       "' 2>/dev/null | wc -l")
                        .c_str());
    }
};

TEST_F(ImagingAir, PushPullDisplayAndPrintBetweenTwoDaemons) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    // push-store, pull, advanced printing and display, with the functions each needs
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0132 functions=0x10DFB caps=0x0D capacity=0x12345678"));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bip responder started").find("status 0 handle 7"));
    sh("head -c 70000 /dev/urandom > '" + fb + "/photo.jpg'; head -c 3000 /dev/urandom > '" + fb +
       "/thm.jpg'");
    const std::string photo = file_sha(fb + "/photo.jpg");
    ASSERT_EQ(64u, photo.size());

    // ImagePush: the SDP record read back, then the photo stored under its name
    ASSERT_NO_FATAL_FAILURE(connect(1, 1));
    std::string sdp = b.last("vmkd-test: bip initiator sdp uuid");
    EXPECT_NE(std::string::npos,
              sdp.find("uuid 0x111b scn 6 fns 0x10dfb caps 0xd features 0x132 version 0x100 capacity "
                       "0000000012345678"))
        << sdp;
    b.send("bip-put image holiday.jpg photo.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20 handle 0000001"))
        << b.last("put done");
    // the request, then the file name, the body stored, the handle back
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip stored holiday.jpg bytes 70000 sha256 " + photo, 1))
        << a.proc->output();
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bip responder put image").find("name holiday.jpg encoding JPEG size 70000"));
    {
        // A heard the request (event 18), gave the file name, then heard the body stored
        // (event 14), and only then answered with the handle
        auto lines = a.root.log_lines_with("vmkd-test: bip ");
        auto at = [&](const std::string& t) {
            for (size_t i = 0; i < lines.size(); i++)
                if (lines[i].find(t) != std::string::npos) return (int)i;
            return -1;
        };
        int req = at("bip responder request 18"), open = at("bip open holiday.jpg flags 0x1101"),
            stored = at("bip responder put stored"), sha = at("bip stored holiday.jpg");
        EXPECT_GE(req, 0);
        EXPECT_LT(req, open);
        EXPECT_LT(open, stored);
        EXPECT_LT(stored, sha);
    }
    EXPECT_EQ(photo, file_sha(fa + "/holiday.jpg"));
    b.send("bip-put thm 0000001 thm.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 2, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20"));
    EXPECT_EQ(file_sha(fb + "/thm.jpg"), file_sha(fa + "/thm_0000001.jpg"));
    ASSERT_NO_FATAL_FAILURE(disconnect(1));

    // ImagePull
    ASSERT_NO_FATAL_FAILURE(connect(2, 2));
    b.send("bip-get caps");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator get done", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator caps")
                                     .find("elems 0x3 formats 2 first JPEG preferred JPEG filter 0x5"))
        << b.last("initiator caps");
    b.send("bip-get list 10");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator get done", 2, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator list").find("nb 1 entries 1 first 0000001"))
        << b.last("initiator list");
    b.send("bip-get props 0000001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator get done", 3, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator props").find("handle 0000001 name holiday.jpg encoding JPEG"))
        << b.last("initiator props");
    b.send("bip-get image 0000001 back.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip got back.jpg", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator image").find("status 0 length 70000"));
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip got back.jpg").find("bytes 70000 sha256 " + photo));
    b.send("bip-put delete 0000001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 3, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20"));
    EXPECT_FALSE(std::ifstream(fa + "/holiday.jpg").good());
    ASSERT_NO_FATAL_FAILURE(disconnect(2));

    // RemoteDisplay
    ASSERT_NO_FATAL_FAILURE(connect(6, 3));
    b.send("bip-put display 0000002 3");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 4, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20 handle 0000002"));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bip responder display").find("0000002 command 3"));
    ASSERT_NO_FATAL_FAILURE(disconnect(3));

    // AdvancedImagePrinting: B serves the referenced objects, A's secondary client fetches
    // part of one while the job runs
    sh("head -c 120 /dev/urandom > '" + fb + "/ref.jpg'; echo '[JOB]' > '" + fb + "/job.dpof'");
    b.send("bip-secondary root=" + fb + " scn=7 sid=" + kSid);
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip secondary-server started status 0 handle 5", 1))
        << b.proc->output();
    ASSERT_NO_FATAL_FAILURE(connect(3, 4));
    b.send("bip-put print " + kSid + " job.dpof");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 5, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20"));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bip responder start print").find("sid " + kSid));
    EXPECT_EQ(file_sha(fb + "/job.dpof"), file_sha(fa + "/print.dpof"));
    // the job is in progress
    b.send("bip-get status");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator status", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator status").find("status 0 code 0x10"));

    a.send(std::string("bip-conref sid=") + kSid);
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip secondary-client connected", 1, 60s)) << a.proc->output();
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bip secondary-client sdp").find("uuid 0x111d scn 7 fns 0x1000"))
        << a.last("secondary-client sdp");
    a.send("bip-sget partial ref.jpg 50 100 part.bin");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip got part.bin", 1, 30s)) << a.proc->output();
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bip secondary-client partial").find("status 0 length 20 total 120 end 1"))
        << a.last("secondary-client partial");
    EXPECT_EQ(sh("tail -c 20 '" + fb + "/ref.jpg' | sha256sum | cut -c1-64"),
              sh("sha256sum < '" + fa + "/part.bin' | cut -c1-64"));
    EXPECT_EQ(20, atoi(sh("stat -c %s '" + fa + "/part.bin'").c_str()));
    a.send("bip-stop secondary-client");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip secondary-client closed", 1, 30s)) << a.proc->output();
    // finished, then nothing in progress
    b.send("bip-get status");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator status", 2, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator status").find("status 0 code 0x20"));
    b.send("bip-get status");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator status", 3, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator status").find("status 5 code 0x4c"));
    ASSERT_NO_FATAL_FAILURE(disconnect(4));
}

// tshark on the captures of a run with short packets only (tshark reassembles OBEX over
// RFCOMM only while it keeps track of each direction's fragments, which long Puts lose now
// and then): no packet malformed, one Connect per service with its target, the imaging
// headers and application parameters named
// A's imaging server, as an application enables it, takes B's push: the capabilities it
// offers, a photo stored whole in its folder under the base name of the Name the peer sent,
// the handle it gave, the thumbnail beside it; its close and its disable
TEST_F(ImagingAir, TheImagingServerTakesAPushOnItsOwnChannel) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    std::string bis = a.root.path() + "/sdcard/bis";
    sh("mkdir -p '" + bis + "'");
    a.send("bis-enable folder=/sdcard/bis");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bis enabled", 1)) << a.proc->output();
    ASSERT_NE(std::string::npos, a.last("vmkd-test: bis enabled").find("status 0")) << a.last("bis enabled");
    sh("head -c 120000 /dev/urandom > '" + fb + "/up.jpg'; head -c 3000 /dev/urandom > '" + fb + "/thm.jpg'");
    ASSERT_NO_FATAL_FAILURE(connect_to_server());
    b.send("bip-get caps");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator caps", 1, 30s))
        << b.proc->output() << a.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator caps").find("status 0 elems 0x1 formats 2 first JPEG"))
        << b.last("initiator caps");
    b.send("bip-put image ../../up.jpg up.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 1, 30s))
        << b.proc->output() << a.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20 handle 0000001"))
        << b.last("put done");
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bis put image").find("encoding JPEG pixel 640x480 size 120000"))
        << a.last("bis put image");
    EXPECT_EQ(file_sha(fb + "/up.jpg"), file_sha(bis + "/up.jpg"));
    EXPECT_EQ("", sh("ls '" + a.root.path() + "/sdcard' | grep -v '^bis$'")) << "nothing outside the folder";
    b.send("bip-put thm 0000001 thm.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 2, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20"));
    EXPECT_EQ(file_sha(fb + "/thm.jpg"), file_sha(bis + "/thm_0000001.jpg"));
    b.send("bip-stop initiator");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator closed", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: bis closed", 1, 30s)) << a.proc->output();
    a.send("bis-disable");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bis disabled", 1)) << a.proc->output();
}

TEST_F(ImagingAir, TsharkNamesTheImagingParameters) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0132 functions=0x10DFB caps=0x0D"));
    sh("head -c 100 /dev/urandom > '" + fb + "/tiny.jpg'; head -c 120 /dev/urandom > '" + fb +
       "/ref.jpg'; echo '[JOB]' > '" + fb + "/job.dpof'");
    ASSERT_NO_FATAL_FAILURE(connect(1, 1));
    b.send("bip-put image tiny.jpg tiny.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done status 0", 1, 30s)) << b.proc->output();
    ASSERT_NO_FATAL_FAILURE(disconnect(1));
    ASSERT_NO_FATAL_FAILURE(connect(2, 2));
    b.send("bip-get list 10");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator get done", 1, 30s)) << b.proc->output();
    ASSERT_NO_FATAL_FAILURE(disconnect(2));
    ASSERT_NO_FATAL_FAILURE(connect(6, 3));
    b.send("bip-put display 0000001 3");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 2, 30s)) << b.proc->output();
    ASSERT_NO_FATAL_FAILURE(disconnect(3));
    b.send("bip-secondary root=" + fb + " scn=7 sid=" + kSid);
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip secondary-server started status 0", 1)) << b.proc->output();
    ASSERT_NO_FATAL_FAILURE(connect(3, 4));
    b.send("bip-put print " + kSid + " job.dpof");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 3, 30s)) << b.proc->output();
    a.send(std::string("bip-conref sid=") + kSid);
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip secondary-client connected status 0", 1, 60s))
        << a.proc->output();
    a.send("bip-sget partial ref.jpg 50 100 part.bin");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip got part.bin", 1, 30s)) << a.proc->output();
    a.send("bip-stop secondary-client");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip secondary-client closed", 1, 30s)) << a.proc->output();
    ASSERT_NO_FATAL_FAILURE(disconnect(4));

    check_captures({"UIH"});
    for (int c : {0, 1}) {
        // one per service and the secondary connection's (channel 7, which tshark finds as OBEX
        // by the records it saw too)
        EXPECT_EQ(5, obex(c, "obex.opcode == 0x00 && obex.header.id == 0x46")) << "capture " << c;
        EXPECT_GE(obex(c, "obex.header.id == 0x30"), 2) << "capture " << c;  // Img-Handle
        EXPECT_GE(obex(c, "obex.header.id == 0x71"), 2) << "capture " << c;  // Img-Description
        EXPECT_GE(obex(c, "obex.parameter.value.number_of_returned_handles == 10"), 1) << "capture " << c;
        EXPECT_GE(obex(c, "obex.parameter.value.remote_display == 3"), 1) << "capture " << c;
        EXPECT_GE(obex(c,
                       "obex.parameter.value.partial_file_length == 50 && "
                       "obex.parameter.value.partial_file_start_offset == 100",
                       7),
                  1)
            << "capture " << c;
        EXPECT_GE(
            obex(c, "obex.parameter.value.total_file_size == 120 && obex.parameter.value.end_flag == 1", 7),
            1)
            << "capture " << c;
        EXPECT_EQ(0, obex(c, "obex && _ws.malformed")) << "capture " << c;
        EXPECT_EQ(0, obex(c, "obex && _ws.malformed", 7)) << "capture " << c;
    }
}

}  // namespace

namespace {

const std::string kPush = "E33D954583744AD79EC5C16BE31EDE8E";
const std::string kPull = "8EE9B3D0460811D5841A0002A5325B4E";
const std::string kDisplay = "94C7CD20460811D5841A0002A5325B4E";

// a responder's start record checked against itself: features, functions, the result
TEST_F(ImagingAir, TheResponderValidatesItsFeaturesAndFunctions) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    struct Case {
        const char* features;
        const char* functions;
        bool starts;
        const char* why;
    } cases[] = {
        {"0x0003", "0x3", false, "failed validating push"},  // two push variants
        {"0x0010", "0x1E1", true, ""},
        {"0x0010", "0x1E3", false, "failed validating supported functions"},  // PutImage without push
        {"0x0010", "0x1C1", false, "failed validating pull"},
        {"0x0101", "0x3B", true, ""},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.features) + " " + c.functions);
        size_t before = c.starts ? 0 : a.lines(c.why);
        a.send(std::string("bip-responder root=") + fa + " features=" + c.features +
               " functions=" + c.functions);
        ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder started", ++n)) << a.proc->output();
        std::string l = a.last("vmkd-test: bip responder started");
        EXPECT_NE(std::string::npos, l.find(c.starts ? "status 0 handle 7" : "status 1")) << l;
        if (!c.starts) EXPECT_EQ(before + 1, a.lines(c.why));
        // a started responder publishes its record; stopped, it is gone again
        b.send(std::string("sdp-search ") + kA + " 0x111B 1");
        ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", n, 30s)) << b.proc->output();
        EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp done").find(c.starts ? "recs 1" : "recs 0"))
            << b.last("sdp done");
        if (c.starts) a.send("bip-stop responder");
    }
}

// Connects without the Target of a service the responder offers are refused: none, one of
// another length, one whose features are not there; the daemon's clients see 0x53
TEST_F(ImagingAir, AConnectNeedsTheTargetOfAnOfferedService) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0011 functions=0x1EB"));
    // the plain OBEX client: no Target, then the file-transfer one
    b.send(std::string("obx-connect ") + kA + " 6");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx connect rsp").find("rsp 0x53"))
        << b.last("connect rsp");
    b.send("obx-disconnect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", 1, 30s)) << b.proc->output();
    b.send(std::string("obx-connect ") + kA + " 6 target=ftp");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp", 2, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx connect rsp").find("rsp 0x53"))
        << b.last("connect rsp");
    b.send("obx-disconnect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", 2, 30s)) << b.proc->output();
    // the display service's target on the channel, without its features
    b.send(std::string("bip-initiator ") + kA + " service=6 scn=6 root=" + fb);
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator connected", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator connected").find("status 5"));
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator closed", 1, 30s)) << b.proc->output();
    // by SDP the display service is not found at all
    b.send(std::string("bip-initiator ") + kA + " service=6 root=" + fb);
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator sdp failed Service not found", 1, 30s))
        << b.proc->output();
    EXPECT_EQ(0u, a.lines("vmkd-test: bip responder connected"));
    stop();
    EXPECT_EQ(3, obex(0, "obex.resp_code == 0x53"));
}

class ImagingRelay : public ImagingAir {
  protected:
    int port = 0;
    std::string work;
    void relay() {
        b.send(std::string("obx-relay ") + kA + " 6 0");
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay listening tcp", 1)) << b.proc->output();
        port = relay_port(b);
        ASSERT_GT(port, 0) << b.last("obx relay listening");
        work = b.root.path() + "/work";
        ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    }
    // OBEX bytes on the relay's socket, for requests that must go out at a chosen moment:
    // a Connect with the pull target, the Connection Id it was given as packet bytes
    int raw_connect(std::string* id) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, (sockaddr*)&sa, sizeof sa) != 0) return -1;
        if (!raw_send(fd, "80 00 1A 10 00 FF FF 46 00 13 " + kPull) || raw_recv(fd, 10000, id) != 0xA0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    bool raw_send(int fd, const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size();) {
            if (hex[i] == ' ') {
                i++;
                continue;
            }
            bytes += (char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16);
            i += 2;
        }
        return write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }
    // the code of the next packet, 0 when none came in the time; the Connection Id it holds
    std::string rest;  // bytes read past the last packet
    int raw_recv(int fd, int ms, std::string* id = nullptr) {
        std::string got;
        got.swap(rest);
        auto whole = [&] {
            return got.size() >= 3 &&
                   got.size() >= (size_t)(((unsigned char)got[1] << 8) | (unsigned char)got[2]);
        };
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!whole()) {
            pollfd p = {fd, POLLIN, 0};
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           until - std::chrono::steady_clock::now())
                           .count();
            if (poll(&p, 1, left > 0 ? left : 0) <= 0) return 0;
            char b[512];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return 0;
            got.append(b, (size_t)n);
        }
        size_t len = ((unsigned char)got[1] << 8) | (unsigned char)got[2];
        rest = got.substr(len);
        got.resize(len);
        size_t at = got.find((char)0xCB, 3);
        if (id && at != std::string::npos && at + 5 <= got.size()) {
            char h[16];
            snprintf(h, sizeof h, "%02X %02X %02X %02X", (unsigned char)got[at + 1],
                     (unsigned char)got[at + 2], (unsigned char)got[at + 3], (unsigned char)got[at + 4]);
            *id = h;
        }
        return (unsigned char)got[0];
    }
    std::string peer(const std::string& name, const std::string& script) {
        std::ofstream(work + "/" + name) << script;
        return sh("cd '" + work + "' && timeout 30 python3 " OBEX_PEER " client 127.0.0.1:" +
                  std::to_string(port) + " '" + work + "/" + name + "' 2>&1; echo rc=$?");
    }
};

// What the service of a connection does not allow is refused: an operation known to carry a
// request Forbidden, anything else Bad Request
TEST_F(ImagingRelay, OperationsOutsideTheConnectionsServiceAreRefused) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0011 functions=0x1EB"));
    ASSERT_NO_FATAL_FAILURE(relay());
    std::string out = peer("s1", "connect target " + kPush +
                                     "\n"
                                     "images-list list.xml\nexpect C3\n"
                                     "image-properties 1000001 props.xml\nexpect C3\n"
                                     "get-status\nexpect C0\n"
                                     "get nothing.jpg nothing.jpg\nexpect C0\n"
                                     "remote-display next\nexpect C3\n"
                                     "capabilities caps.xml\n"
                                     "disconnect\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder get done", 1, 30s)) << a.proc->output();
    // none of the refused ones reached the application
    EXPECT_EQ(1u, a.lines("vmkd-test: bip responder request"));
    // short packets all: both captures decode without a malformed one, the refusals named
    check_captures({"UIH"});
    for (int c : {0, 1}) {
        EXPECT_GE(obex(c, "obex.resp_code == 0x43"), 3) << "capture " << c;
        EXPECT_GE(obex(c, "obex.resp_code == 0x40"), 2) << "capture " << c;
        EXPECT_GE(obex(c, "obex.header.id == 0x4c"), 1) << "capture " << c;
    }
}

// An Abort that arrives while a file read is outstanding is answered once the read answer is
// in; a connection that closes during a read completes its close on that answer
TEST_F(ImagingRelay, AnAbortOrACloseDuringAReadWaitsForItsAnswer) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0011 functions=0x1EB"));
    a.send("bip-trace 5");
    // one image on A, pushed by B's initiator (Connection Id 1)
    sh("head -c 200000 /dev/urandom > '" + fb + "/big.jpg'");
    ASSERT_NO_FATAL_FAILURE(connect(1, 1));
    b.send("bip-put image big.jpg big.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 1, 60s)) << b.proc->output();
    ASSERT_NO_FATAL_FAILURE(disconnect(1));
    ASSERT_NO_FATAL_FAILURE(relay());
    // a GetImage of handle 0000001 and an Abort behind it in one write, on the Connection Id
    // the peer was given
    auto get_image = [](const std::string& id) {
        return "83 00 2B CB " + id +
               " 42 00 10 78 2D 62 74 2F 69 6D 67 2D 69 6D 67 00 "
               "30 00 13 00 30 00 30 00 30 00 30 00 30 00 30 00 31 00 00";
    };
    // the Abort goes out once the read is outstanding: the socket is written here directly
    a.send("bip-hold");
    std::string id;
    int fd = raw_connect(&id);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(raw_send(fd, get_image(id)));
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip read held", 1, 30s)) << a.proc->output();
    ASSERT_TRUE(raw_send(fd, "FF 00 08 CB " + id));
    ASSERT_TRUE(a.wait_lines("bip_sa_proc_abort", 1, 30s)) << a.proc->output();
    // the abort is in, the read is not: nothing is answered yet
    EXPECT_EQ(0u, a.lines("vmkd-test: bip responder aborted"));
    EXPECT_EQ(0, raw_recv(fd, 0));
    a.send("bip-release");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder aborted", 1, 30s)) << a.proc->output();
    // the outstanding Get is answered first (OBEX answers it Continue), then the Abort
    EXPECT_EQ(0x90, raw_recv(fd, 10000));
    EXPECT_EQ(0xA0, raw_recv(fd, 10000));
    close(fd);
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder closed", 2, 30s)) << a.proc->output();

    // the next GetImage's read is held and the peer goes away
    a.send("bip-hold");
    fd = raw_connect(&id);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(raw_send(fd, get_image(id)));
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip read held", 2, 30s)) << a.proc->output();
    close(fd);
    // the link is gone: the responder waits for the read answer before it has closed
    ASSERT_TRUE(a.wait_lines("OBX_CLOSE, state: SS_CONN", 1, 30s)) << a.proc->output();
    EXPECT_EQ(2u, a.lines("vmkd-test: bip responder closed"));
    a.send("bip-release");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder closed", 3, 30s)) << a.proc->output();
    // and listens again: B's initiator gets the image whole
    ASSERT_NO_FATAL_FAILURE(connect(2, 2));
    b.send("bip-get image 0000001 back.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip got back.jpg", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip got back.jpg").find("bytes 200000 sha256 " + file_sha(fb + "/big.jpg")));
}

// An initiator that lies: parameters in another order, with unknown tags, a byte short or
// running past their header, image handles of nine digits, numbers of 21 digits in its
// descriptors. The responder takes each parameter by its tag and its own length, refuses
// what is no handle, and saturates what does not fit
TEST_F(ImagingRelay, AHostileInitiatorIsReadSafely) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0011 functions=0x1EB"));
    ASSERT_NO_FATAL_FAILURE(relay());
    sh("head -c 5000 /dev/urandom > '" + work + "/p.jpg'");
    std::string out = peer("s1", "connect target " + kPush +
                                     "\n"
                                     "img-hostile huge-numbers\n"
                                     "put-image huge.jpg p.jpg encoding JPEG pixel 640*480\n"
                                     "img-hostile off\n"
                                     "put-image plain.jpg p.jpg encoding JPEG pixel 640*480\n"
                                     "disconnect\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip stored plain.jpg bytes 5000", 1, 30s)) << a.proc->output();
    // the size of 21 digits is read as the largest there is
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bip responder put image name huge.jpg").find("size 4294967295"))
        << a.last("put image name huge");
    EXPECT_EQ(file_sha(work + "/p.jpg"), file_sha(fa + "/huge.jpg"));

    out = peer("s2", "connect target " + kPull +
                         "\n"
                         "img-hostile params-order\nimages-list l1.xml count 5 offset 1 latest 1\n"
                         "img-hostile params-unknown\nimages-list l2.xml count 4 offset 0 latest 0\n"
                         "img-hostile params-short\nimages-list l3.xml count 3\nexpect A0\n"
                         "img-hostile params-long\nimages-list l4.xml count 3\nexpect A0\n"
                         "img-hostile handle-long\nget-image 0000001 g.jpg\nexpect C4\n"
                         "img-hostile off\nget-image 0000001 g.jpg\n"
                         "disconnect\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder list req", 4, 30s)) << a.proc->output();
    auto reqs = a.root.log_lines_with("vmkd-test: bip responder list req");
    // in the peer's order, and past tags nobody knows
    EXPECT_NE(std::string::npos, reqs[0].find("nb 5 offset 1 latest 1")) << reqs[0];
    EXPECT_NE(std::string::npos, reqs[1].find("nb 4 offset 0 latest 0")) << reqs[1];
    // an item of the wrong size, or one past the header, is not taken: no values at all
    EXPECT_NE(std::string::npos, reqs[2].find("nb 0 offset 0 latest 0")) << reqs[2];
    EXPECT_NE(std::string::npos, reqs[3].find("nb 0 offset 0 latest 0")) << reqs[3];
    // the nine-digit handle names no image; the right one gets it whole
    EXPECT_NE(std::string::npos,
              a.root.log_lines_with("vmkd-test: bip responder image ")[0].find("image  file"))
        << a.root.log_lines_with("vmkd-test: bip responder image ")[0];
    EXPECT_EQ(file_sha(work + "/p.jpg"), file_sha(work + "/g.jpg"));
}

// A responder that lies, reached through A's relay from B's initiator: its parameters in
// another order and with unknown tags, 300 listing entries more than asked, numbers of 21
// digits in its objects, a PutImage handle of nine digits. B takes each parameter by its
// tag, keeps the entries a record holds and logs the rest dropped, saturates the numbers and
// refuses the handle
TEST_F(ImagingAir, AHostileResponderIsReadSafely) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    std::string pr = b.root.path() + "/peer";
    ASSERT_EQ(0, mkdir(pr.c_str(), 0700));
    sh("head -c 3000 /dev/urandom > '" + pr + "/one.jpg'; head -c 4000 /dev/urandom > '" + fb + "/up.jpg'");
    sh("(timeout 60 python3 " OBEX_PEER " server --root '" + pr +
       "' --profile imaging --hostile params-order --hostile params-unknown --hostile listing-extra "
       "--hostile huge-numbers --hostile handle-long > '" +
       pr + ".out' 2> '" + pr + ".log' &)");
    ASSERT_TRUE(wait_until(
        [&] { return sh("cat '" + pr + ".out'").find("listening on") != std::string::npos; }, 10s));
    std::string port = sh("sed -n 's/listening on //p' '" + pr + ".out'");
    port.erase(port.find_last_not_of("\n") + 1);
    // pull: the listing, the properties and the image
    a.send("obx-relay-srv 8 " + port);
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx relay server scn 8", 1)) << a.proc->output();
    b.send(std::string("bip-initiator ") + kA + " service=2 scn=8 root=" + fb);
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator connected status 0", 1, 60s))
        << b.proc->output() << sh("cat '" + pr + ".log'");
    b.send("bip-get list 5");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator get done", 1, 30s)) << b.proc->output();
    size_t entries = 0;
    for (auto& l : b.root.log_lines_with("vmkd-test: bip initiator list status 0")) {
        EXPECT_NE(std::string::npos, l.find(" nb 5 ")) << l;  // NbReturnedHandles found by its tag
        entries += (size_t)atoi(l.substr(l.find("entries ") + 8).c_str());
    }
    // one packet of 305 entries: the record holds 255, the rest is logged as dropped
    EXPECT_EQ(255u, entries);
    EXPECT_GE(b.lines("entries, the rest dropped"), 1u);
    b.send("bip-get props 1000001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator get done", 2, 30s)) << b.proc->output();
    // its handle of nine digits is none: not cut to seven
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator props").find("status 0 handle  name one.jpg"))
        << b.last("initiator props");
    b.send("bip-get image 1000001 back.jpg native");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip got back.jpg", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip got back.jpg").find("bytes 3000 sha256 " + file_sha(pr + "/one.jpg")));
    b.send("bip-stop initiator");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator closed", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx relay closed", 1, 30s)) << a.proc->output();

    // push: the answer's nine-digit handle is no handle
    a.send("obx-relay-srv 8 " + port);
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx relay server scn 8", 2)) << a.proc->output();
    b.send(std::string("bip-initiator ") + kA + " service=1 scn=8 root=" + fb);
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator connected status 0", 2, 60s)) << b.proc->output();
    b.send("bip-put image up.jpg up.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator put done").find("rsp 0x20 handle -"))
        << b.last("put done");
    EXPECT_EQ(file_sha(fb + "/up.jpg"), file_sha(pr + "/up.jpg"));
    b.send("bip-stop initiator");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator closed", 2, 30s)) << b.proc->output();
}

// A file that cannot be written ends the operation, never reported as finished: the
// responder answers Internal Server Error, the initiator aborts its Get
TEST_F(ImagingAir, AFailedWriteEndsTheOperation) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0011 functions=0x1EB"));
    sh("head -c 90000 /dev/urandom > '" + fb + "/p.jpg'");
    ASSERT_NO_FATAL_FAILURE(connect(1, 1));
    // the responder's first write fails
    a.send("bip-fail-writes 1");
    b.send("bip-put image first.jpg p.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator put done").find("status 5 rsp 0x50"))
        << b.last("put done");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder error Can not write the file", 1)) << a.proc->output();
    EXPECT_EQ(0u, a.lines("vmkd-test: bip responder put stored"));
    // the next one is stored whole
    b.send("bip-put image second.jpg p.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator put done", 2, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20 handle 0000002"))
        << b.last("put done");
    ASSERT_NO_FATAL_FAILURE(disconnect(1));

    ASSERT_NO_FATAL_FAILURE(connect(2, 2));
    b.send("bip-fail-writes 1");
    b.send("bip-get image 0000002 back.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator error Can not write the file", 1, 30s))
        << b.proc->output();
    // the Abort went out and was answered; nothing was reported as got
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator abort done status 0", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder aborted", 1, 30s)) << a.proc->output();
    EXPECT_EQ(0u, b.lines("vmkd-test: bip got back.jpg"));
    EXPECT_EQ(0u, b.lines("vmkd-test: bip initiator get done"));
    // and the next Get works
    b.send("bip-get image 0000002 back.jpg");
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip got back.jpg", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip got back.jpg").find("bytes 90000 sha256 " + file_sha(fb + "/p.jpg")));
}

}  // namespace
