// Two daemons on the emulator's air, driven through their test entries: A runs the imaging
// responder on a folder, B's initiator finds it by SDP and connects once per service with
// that service's target: pushes a photo and its thumbnail, pulls the capabilities, the
// listing, the properties and the image back (SHA-256 equal), deletes it, asks the remote
// display, and starts a print job, for which A's secondary client pulls part of a
// referenced file from B's secondary server. The captures decode in tshark as OBEX with the
// imaging parameters named.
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
    void disconnect(size_t n) {
        b.send("bip-stop initiator");
        ASSERT_TRUE(b.wait_lines("vmkd-test: bip initiator closed", n, 30s)) << b.proc->output();
        ASSERT_TRUE(a.wait_lines("vmkd-test: bip responder closed", n, 30s)) << a.proc->output();
    }
    // tshark's count of packets matching a filter, an RFCOMM channel read as OBEX
    int obex(int c, const std::string& filter, int channel = 6) {
        return atoi(sh("tshark -o btrfcomm.rfcomm.decode_by.enabled:TRUE -o 'uat:rfcomm_channels:\"" +
                       std::to_string(channel) + "\",\"obex\"' -r '" +
                       cap(c) + "' -Y '" + filter + "' 2>/dev/null | wc -l")
                        .c_str());
    }
};

TEST_F(ImagingAir, PushPullDisplayAndPrintBetweenTwoDaemons) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(folders());
    // push-store, pull, advanced printing and display, with the functions each needs
    ASSERT_NO_FATAL_FAILURE(respond("features=0x0132 functions=0x10DFB caps=0x0D capacity=0x12345678"));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bip responder started").find("status 0 handle 7"));
    sh("head -c 70000 /dev/urandom > '" + fb + "/photo.jpg'; head -c 3000 /dev/urandom > '" + fb + "/thm.jpg'");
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
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip stored holiday.jpg bytes 70000 sha256 " + photo, 1)) << a.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bip responder put image").find("name holiday.jpg encoding JPEG size 70000"));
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
    EXPECT_NE(std::string::npos,
              b.last("vmkd-test: bip initiator caps").find("elems 0x3 formats 2 first JPEG preferred JPEG filter 0x5"))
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
    EXPECT_NE(std::string::npos, b.last("vmkd-test: bip initiator put done").find("status 0 rsp 0x20 handle 0000002"));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bip responder display").find("0000002 command 3"));
    ASSERT_NO_FATAL_FAILURE(disconnect(3));

    // AdvancedImagePrinting: B serves the referenced objects, A's secondary client fetches
    // part of one while the job runs
    sh("head -c 120 /dev/urandom > '" + fb + "/ref.jpg'; echo '[JOB]' > '" + fb + "/job.dpof'");
    b.send("bip-secondary root=" + fb + " scn=7 sid=" + kSid);
    ASSERT_TRUE(b.wait_lines("vmkd-test: bip secondary-server started status 0 handle 5", 1)) << b.proc->output();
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
    EXPECT_NE(std::string::npos, a.last("vmkd-test: bip secondary-client sdp").find("uuid 0x111d scn 7 fns 0x1000"))
        << a.last("secondary-client sdp");
    a.send("bip-sget partial ref.jpg 50 100 part.bin");
    ASSERT_TRUE(a.wait_lines("vmkd-test: bip got part.bin", 1, 30s)) << a.proc->output();
    EXPECT_NE(std::string::npos,
              a.last("vmkd-test: bip secondary-client partial").find("status 0 length 20 total 120 end 1"))
        << a.last("secondary-client partial");
    EXPECT_EQ(sh("tail -c 20 '" + fb + "/ref.jpg' | sha256sum | cut -c1-64"), sh("sha256sum < '" + fa + "/part.bin' | cut -c1-64"));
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

    check_captures({"UIH"});
    for (int c : {0, 1}) {
        // one Connect per service, each with its target; the imaging headers named
        // (the fifth is the secondary connection, channel 7)
        EXPECT_EQ(5, obex(c, "obex.opcode == 0x00 && obex.header.id == 0x46")) << "capture " << c;
        EXPECT_GE(obex(c, "obex.header.id == 0x30"), 3) << "capture " << c;  // Img-Handle
        EXPECT_GE(obex(c, "obex.header.id == 0x71"), 3) << "capture " << c;  // Img-Description
        // the imaging application parameters by their names
        EXPECT_GE(obex(c, "obex.parameter.value.number_of_returned_handles == 10"), 1) << "capture " << c;
        EXPECT_GE(obex(c, "obex.parameter.value.remote_display == 3"), 1) << "capture " << c;
        EXPECT_GE(obex(c, "obex.parameter.value.partial_file_length == 50 && "
                          "obex.parameter.value.partial_file_start_offset == 100", 7), 1) << "capture " << c;
        EXPECT_GE(obex(c, "obex.parameter.value.total_file_size == 120 && obex.parameter.value.end_flag == 1", 7), 1)
            << "capture " << c;
        EXPECT_EQ(0, obex(c, "obex && _ws.malformed")) << "capture " << c;
    }
}

}  // namespace
