// B's printing client, handed the framework's own commands through the test entry, prints on
// printers that stand behind A: tools/obex_peer's printer (written apart from the daemon)
// behind A's job and status channels, and obex_test as a push-only printer behind A's relay
// server and an object push record. The printer's own log and folder are the oracles.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <iterator>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

// Python holds back standard output when it does not go to a terminal. The waits below look for
// lines while the peer still runs, so without this they could time out on text already printed.
const std::map<std::string, std::string> kUnbuffered = {{"PYTHONUNBUFFERED", "1"}};

// A test calls start() first, then the printer helpers, which put records and relays on A, then
// client(), and only then sends a job. The helpers use fatal assertions, which leave only the
// helper itself, so each call is wrapped in ASSERT_NO_FATAL_FAILURE to stop the test too.
class PrAir : public TwoDaemonsOnAir {
  protected:
    // Each stays null until its helper has run, so TearDown() tests the pointer before asking
    // whether the process runs.
    std::unique_ptr<e2e::Process> peer, ipeer;
    // The folders in which the printers store what they receive. The tests hash the files there,
    // or list the folder to show that nothing was kept.
    std::string proot, iroot;
    void TearDown() override {
        if (peer && peer->running()) peer->signal(SIGTERM);
        if (ipeer && ipeer->running()) ipeer->signal(SIGTERM);
        TwoDaemonsOnAir::TearDown();
    }
    // obex_peer's printer behind A's channels 6 (job) and 7 (status) and A's printer record
    void printer(const std::vector<std::string>& extra = {}) {
        // One call per test: a second would fail at the mkdir below, because the folder already
        // exists.
        proot = a.root.path() + "/peer-printer";
        ASSERT_EQ(0, mkdir(proot.c_str(), 0700));
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The number chosen is known only from the peer's own output.
        std::vector<std::string> argv = {"/usr/bin/python3", OBEX_PEER, "server", "--profile", "printer",
                                         "--root",           proot,     "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        peer = std::make_unique<e2e::Process>(a.root, argv, kUnbuffered);
        ASSERT_TRUE(wait_until([&] { return peer->output().find("listening on") != std::string::npos; }, 10s))
            << peer->output();
        std::string l = peer->output();
        // The text searched for is 12 characters long, so the parse starts right behind it. atoi
        // skips the blank and stops at the first character that is no digit: "listening on 41234"
        // gives 41234. Text without a number gives 0, which the next assertion refuses.
        int port = atoi(l.substr(l.find("listening on") + 12).c_str());
        ASSERT_GT(port, 0) << l;
        // The relay needs the port, so this can only follow the peer's start. Waiting for the
        // record line keeps a job from B from starting before A has announced the printer.
        a.send("bpp-relay-printer 6 7 " + std::to_string(port));
        ASSERT_TRUE(a.wait_lines("vmkd-test: bpp printer record", 1)) << a.proc->output();
    }
    // obex_peer's imaging responder behind A's relay server channel 8 and an imaging record
    void imaging_printer() {
        iroot = a.root.path() + "/peer-imaging";
        ASSERT_TRUE(imaging_peer_behind(a, OBEX_PEER, iroot, {}, &ipeer));
    }
    // a JPEG of w x h pixels (its frame header, then n random bytes of scan) at /sdcard/NAME
    // of B; its SHA-256
    std::string photo(const std::string& name, int w, int h, size_t n) {
        // The result of mkdir is ignored on purpose: the folder may be there from an earlier call
        // in the same test.
        std::string dir = b.root.path() + "/sdcard";
        mkdir(dir.c_str(), 0700);
        std::string path = dir + "/" + name;
        // The size goes in with height before width, each as two bytes, high byte first. For 640 x
        // 480 the height gives 0x01 0xE0 and the width 0x02 0x80. Each side must fit in 16 bits,
        // as higher bits are cut off by the casts.
        const unsigned char head[] = {0xFF,
                                      0xD8,
                                      0xFF,
                                      0xE0,
                                      0x00,
                                      0x10,
                                      'J',
                                      'F',
                                      'I',
                                      'F',
                                      0x00,
                                      0x01,
                                      0x01,
                                      0x00,
                                      0x00,
                                      0x01,
                                      0x00,
                                      0x01,
                                      0x00,
                                      0x00,
                                      0xFF,
                                      0xC0,
                                      0x00,
                                      0x11,
                                      0x08,
                                      (unsigned char)(h >> 8),
                                      (unsigned char)h,
                                      (unsigned char)(w >> 8),
                                      (unsigned char)w,
                                      0x03,
                                      0x01,
                                      0x22,
                                      0x00,
                                      0x02,
                                      0x11,
                                      0x01,
                                      0x03,
                                      0x11,
                                      0x01,
                                      0xFF,
                                      0xDA,
                                      0x00,
                                      0x08,
                                      0x01,
                                      0x01,
                                      0x00,
                                      0x00,
                                      0x3F,
                                      0x00};
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // shell below appends to the file and needs the header to be there already.
        std::ofstream(path, std::ios::binary).write((const char*)head, sizeof head);
        // The two octal escapes are 0xFF 0xD9, the JPEG end marker. The file is therefore the
        // header plus n plus 2 bytes long, which is why a test that needs the exact length asks
        // stat for it.
        sh("head -c " + std::to_string(n) + " /dev/urandom >> '" + path + "'; printf '\\377\\331' >> '" +
           path + "'");
        // A SHA-256 is 64 hex digits; substr drops the newline that follows them.
        return sh("sha256sum '" + path + "' | cut -c1-64").substr(0, 64);
    }
    // Jobs are sent only after the enabled event, so every test calls this before its first
    // pr-print or pr-caps.
    void client() {
        b.send("pr-enable");
        ASSERT_TRUE(b.wait_lines("vmkd-test: pr evt 0 enabled", 1)) << b.proc->output();
    }
    // a document of n random bytes at the device path /sdcard/NAME of B; its SHA-256
    std::string document(const std::string& name, size_t n) {
        // Unlike photo(), this writes with a single redirect that truncates, so a repeated name
        // replaces the earlier file instead of growing it.
        std::string dir = b.root.path() + "/sdcard";
        mkdir(dir.c_str(), 0700);
        std::string path = dir + "/" + name;
        sh("head -c " + std::to_string(n) + " /dev/urandom > '" + path + "'");
        return sh("sha256sum '" + path + "' | cut -c1-64").substr(0, 64);
    }
    // Waits for the first close event and returns the latest one. It suits only the first job of a
    // test: for a second one the old line would satisfy the wait at once, so the abort test waits
    // for two lines itself. A timeout is recorded as a failure but does not end the test.
    std::string closed() {
        EXPECT_TRUE(b.wait_lines("vmkd-test: pr evt 3 closed", 1, 60s)) << b.proc->output();
        return b.last("vmkd-test: pr evt 3 closed");
    }
};

TEST_F(PrAir, APdfGoesByBasicPrintingWithTheCopiesSidesAndMediaOfItsParameters) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(client());
    const size_t size = 300 * 1024;
    std::string want = document("report.pdf", size);
    // The arguments after the address are a mask of allowed services, a format number and the
    // device path. The mask bits are the service numbers seen in the open event: 0x1080 has bit 12
    // (Basic Printing) and bit 7 (object push), and 0x3080 adds bit 13 (imaging). Format 6 is PDF
    // and 5 is plain text, the same numbers as the bits checked in the capabilities test.
    b.send(std::string("pr-print ") + kA +
           " 0x1080 6 /sdcard/report.pdf copies=2 sides=0x20 media=iso_a4_210x297mm quality=0x40");
    EXPECT_NE(std::string::npos, closed().find("status 0")) << b.proc->output() << peer->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 1 open").find("service 12"));
    // the job's state came over the status channel, the document's end, and progress to the end
    EXPECT_EQ(1u, b.lines("vmkd-test: pr evt 10 job state")) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 9 doc done").find("status 0"));
    // 300 * 1024 is 307200, so the last progress event must report the whole document.
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 2 progress").find("progress 307200 of 307200"))
        << b.last("pr evt 2");
    std::string log = peer->output();
    // The log is narrowed to the one CreateJob line, so that a match below cannot come from
    // another request.
    std::string job = log.substr(log.find("server: SOAP CreateJob"));
    job = job.substr(0, job.find('\n'));
    EXPECT_NE(std::string::npos, job.find("Copies=2")) << job;
    EXPECT_NE(std::string::npos, job.find("Sides=two-sided-long-edge")) << job;
    EXPECT_NE(std::string::npos, job.find("MediaSize=iso_a4_210x297mm")) << job;
    EXPECT_NE(std::string::npos, job.find("PrintQuality=high")) << job;
    EXPECT_NE(std::string::npos, job.find("DocumentFormat=application/pdf")) << job;
    EXPECT_NE(std::string::npos, log.find("SOAP GetEvent")) << log;
    EXPECT_EQ(std::string::npos, log.find(" 0xC0")) << log;
    // The printer names a stored file by job number and document name. Equal hashes show that the
    // bytes arrived complete and in order.
    EXPECT_EQ(want, sh("sha256sum '" + proot + "/job1-report.pdf' | cut -c1-64").substr(0, 64)) << log;
}

TEST_F(PrAir, OtherFormatWithoutMimeTypeDropsBasicPrinting) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(client());
    // The hash is not kept, because no file is expected at the printer.
    document("x.bin", 1000);
    // only printing and push allowed; printing is dropped and the printer has no push service
    b.send(std::string("pr-print ") + kA + " 0x1080 11 /sdcard/x.bin");
    EXPECT_NE(std::string::npos, closed().find("status 7")) << b.proc->output();
    // The job is refused before any service is opened: the close event comes without an open event
    // ahead of it.
    EXPECT_EQ(0u, b.lines("vmkd-test: pr evt 1 open"));
    EXPECT_EQ(std::string::npos, peer->output().find("SOAP CreateJob")) << peer->output();
}

TEST_F(PrAir, AnAbortMidDocumentEndsBothSides) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(client());
    // 4 MiB is meant to leave plenty still to send when the fifth progress event arrives, so that
    // the abort falls inside the transfer.
    document("big.txt", 4 << 20);
    b.send(std::string("pr-print ") + kA + " 0x1000 5 /sdcard/big.txt");
    ASSERT_TRUE(b.wait_lines("vmkd-test: pr evt 2 progress", 5, 60s)) << b.proc->output() << peer->output();
    b.send("pr-abort");
    std::string c = closed();
    EXPECT_NE(std::string::npos, c.find("status 6")) << c << b.proc->output();
    EXPECT_EQ(0u, b.lines("vmkd-test: pr evt 9 doc done status 0"));
    // the printer stored nothing: the part it had went with the Abort
    ASSERT_TRUE(wait_until([&] { return peer->output().find("recv Abort") != std::string::npos; }, 10s))
        << peer->output();
    // Polled, because the printer may log the Abort before it has removed the partial file.
    EXPECT_TRUE(wait_until([&] { return sh("ls '" + proot + "'").empty(); }, 10s))
        << sh("ls -la '" + proot + "'");
    // and the client takes the next job
    std::string want = document("small.txt", 2000);
    b.send(std::string("pr-print ") + kA + " 0x1000 5 /sdcard/small.txt");
    // Two lines are awaited because the aborted job's close event is still in the output. The
    // stored name starts with job2 since the printer counted the aborted job as its first.
    ASSERT_TRUE(b.wait_lines("vmkd-test: pr evt 3 closed", 2, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 3 closed").find("status 0"));
    EXPECT_EQ(want, sh("sha256sum '" + proot + "/job2-small.txt' | cut -c1-64").substr(0, 64))
        << peer->output();
}

// a photo of format 24 goes by PutImage to a printer that offers imaging: obex_peer's
// imaging responder stores it whole, told of it by an image descriptor with the photo's own
// encoding, pixel size and length
TEST_F(PrAir, AJpegGoesByPutImageWhenThePrinterOffersImaging) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(imaging_printer());
    ASSERT_NO_FATAL_FAILURE(client());
    std::string want = photo("photo.jpg", 640, 480, 150000);
    struct stat st;
    ASSERT_EQ(0, stat((b.root.path() + "/sdcard/photo.jpg").c_str(), &st));
    b.send(std::string("pr-print ") + kA + " 0x3080 24 /sdcard/photo.jpg");
    EXPECT_NE(std::string::npos, closed().find("status 0")) << b.proc->output() << ipeer->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 1 open").find("service 13")) << b.proc->output();
    // The length from stat is the yardstick for both the progress event and the size in the image
    // descriptor.
    std::string sz = std::to_string(st.st_size);
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 2 progress").find("progress " + sz + " of " + sz))
        << b.last("pr evt 2");
    std::string log = ipeer->output();
    // B's close event and the peer's "stored" line come from different processes, so the line may
    // appear later. The log is read again after the wait, as the copy taken before may lack it.
    ASSERT_TRUE(wait_until(
        [&] { return ipeer->output().find("server: stored photo.jpg") != std::string::npos; }, 10s))
        << log;
    log = ipeer->output();
    auto at = log.find("Type=x-bt/img-img");
    ASSERT_NE(std::string::npos, at) << log;
    std::string put = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(std::string::npos, put.find("Name='photo.jpg'")) << put;
    auto d = put.find("Img-Description=<image-descriptor");
    ASSERT_NE(std::string::npos, d) << put;
    // Cutting out the descriptor alone keeps the checks for encoding, pixel and size from matching
    // text elsewhere on the line.
    std::string desc = put.substr(d, put.find("</image-descriptor>", d) - d);
    EXPECT_NE(std::string::npos, desc.find("encoding=\"JPEG\"")) << desc;
    EXPECT_NE(std::string::npos, desc.find("pixel=\"640*480\"")) << desc;
    EXPECT_NE(std::string::npos, desc.find("size=\"" + sz + "\"")) << desc;
    EXPECT_EQ(std::string::npos, log.find(" 0xC0")) << log;
    EXPECT_EQ(want, sh("sha256sum '" + iroot + "/photo.jpg' | cut -c1-64").substr(0, 64)) << log;
}

// a photo larger than the imaging printer's formats goes on to Basic Printing on the same
// printer, untouched; nothing of it reached the imaging responder
TEST_F(PrAir, AJpegTheImagingPrinterDoesNotTakeGoesByBasicPrinting) {
    start("672:64:8:1");
    // Both printers are set up behind A, so imaging has a service to fall back to. Channels 6 and
    // 7 serve the one and channel 8 the other.
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(imaging_printer());
    ASSERT_NO_FATAL_FAILURE(client());
    std::string want = photo("big.jpg", 1600, 1200, 30000);
    b.send(std::string("pr-print ") + kA + " 0x3080 24 /sdcard/big.jpg");
    EXPECT_NE(std::string::npos, closed().find("status 0")) << b.proc->output() << ipeer->output();
    EXPECT_EQ(1u, b.lines("vmkd-test: pr evt 1 open")) << "opened once, by the service that took it";
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 1 open").find("service 12")) << b.proc->output();
    EXPECT_GE(b.lines("BTA_PR: the imaging printer takes no JPEG image of 1600x1200"), 1u)
        << b.proc->output();
    // The imaging responder was asked for its capabilities, and the decision was made from them:
    // no image transfer follows.
    EXPECT_NE(std::string::npos, ipeer->output().find("x-bt/img-capabilities")) << ipeer->output();
    EXPECT_EQ(std::string::npos, ipeer->output().find("x-bt/img-img")) << ipeer->output();
    EXPECT_EQ(want, sh("sha256sum '" + proot + "/job1-big.jpg' | cut -c1-64").substr(0, 64))
        << peer->output();
}

// the same photo to a printer without imaging goes by Basic Printing
TEST_F(PrAir, AJpegGoesByBasicPrintingWithoutImaging) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer());
    ASSERT_NO_FATAL_FAILURE(client());
    std::string want = photo("photo.jpg", 320, 240, 40000);
    // The mask still allows imaging, as in the PutImage test. Only what A offers differs, so the
    // choice of service 12 comes from the printer's records.
    b.send(std::string("pr-print ") + kA + " 0x3080 24 /sdcard/photo.jpg");
    EXPECT_NE(std::string::npos, closed().find("status 0")) << b.proc->output() << peer->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 1 open").find("service 12")) << b.proc->output();
    EXPECT_EQ(want, sh("sha256sum '" + proot + "/job1-photo.jpg' | cut -c1-64").substr(0, 64))
        << peer->output();
}

// a printer that only takes object pushes: obex_test behind A's relay server channel 7
TEST_F(PrAir, APushOnlyPrinterGetsTheFilePushed) {
    start("672:64:8:1");
    ObexTestServer ot;
    ASSERT_TRUE(ot.start(a.root, a.root.path() + "/ot"));
    // The relay takes channel 7, which printer() also uses for its status channel, so a test uses
    // one or the other. The object push record comes last, when there is a server behind the
    // channel it names.
    a.send("obx-relay-srv 7 " + ot.port);
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx relay server scn 7", 1)) << a.proc->output();
    a.send("pr-opp-record 7");
    ASSERT_TRUE(a.wait_lines("vmkd-test: pr opp record", 1)) << a.proc->output();
    ASSERT_NO_FATAL_FAILURE(client());
    std::string want = document("note.txt", 100000);
    b.send(std::string("pr-print ") + kA + " 0x1080 5 /sdcard/note.txt");
    EXPECT_NE(std::string::npos, closed().find("status 0")) << b.proc->output() << ot.ns->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 1 open").find("service 7"));
    // The client's close event does not prove that the server has finished its file, so the hash
    // waits for the server's own line with the byte count.
    ASSERT_TRUE(wait_until(
        [&] { return ot.ns->output().find("Wrote note.txt (100000 bytes)") != std::string::npos; }, 30s))
        << ot.ns->output();
    EXPECT_EQ(want, sh("sha256sum '" + ot.work + "/note.txt' | cut -c1-64").substr(0, 64));
}

// the capabilities message read back by this test from the layout: 32-bit words, presence
// words where the records hold pointers
struct CapsReader {
    std::vector<uint8_t> b;
    size_t at = 0;
    // Once set it stays set, so a run of reads can be checked once at the end.
    bool bad = false;
    // Reads a little-endian word at a fixed offset without moving the cursor: bytes 00 10 00 00
    // give 0x1000. Past the end it returns 0 and leaves bad alone; u32() is the read that sets
    // bad.
    uint32_t w(size_t off) const {
        return off + 4 <= b.size()
                   ? (b[off] | b[off + 1] << 8 | b[off + 2] << 16 | (uint32_t)b[off + 3] << 24)
                   : 0;
    }
    uint32_t u32() {
        if (at + 4 > b.size()) bad = true;
        uint32_t v = w(at);
        at += 4;
        return v;
    }
    // A string is a 32-bit length that counts the closing zero, then the bytes. Length 5 yields 4
    // characters and moves the cursor by 5; length 0 yields an empty string and takes no further
    // bytes. A length that runs past the end sets bad.
    std::string str() {
        uint32_t n = u32();
        if (bad || at + n > b.size()) {
            bad = true;
            return "";
        }
        std::string s((const char*)b.data() + at, n ? n - 1 : 0);
        at += n;
        return s;
    }
};

TEST_F(PrAir, CapabilitiesOfTheObexPeerPrinter) {
    start("672:64:8:1");
    ASSERT_NO_FATAL_FAILURE(printer({"--media-loaded", "3"}));
    ASSERT_NO_FATAL_FAILURE(client());
    b.send(std::string("pr-caps ") + kA + " 0x1080 /caps.bin");
    ASSERT_TRUE(b.wait_lines("vmkd-test: pr evt 4 caps", 1, 60s)) << b.proc->output() << peer->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: pr evt 4 caps").find("saved 1"));
    EXPECT_NE(std::string::npos, closed().find("status 0"));
    std::ifstream f(b.root.path() + "/caps.bin", std::ios::binary);
    CapsReader r;
    r.b.assign(std::istreambuf_iterator<char>(f), {});
    // The fixed part is 212 bytes and the printing record 452. The strings and lists follow them,
    // so a shorter message cannot be walked.
    ASSERT_GE(r.b.size(), 212u + 452u);
    EXPECT_EQ(0x1000u, r.w(0) & 0x1000);
    EXPECT_EQ(0u, r.w(16)) << "no imaging record";
    ASSERT_EQ(1u, r.w(20)) << "a presence flag";
    r.at = 212;
    // The record's start is kept because its presence words are needed later, when the cursor has
    // moved on into the strings.
    size_t rec = r.at;
    r.at += 452;
    EXPECT_EQ(3u, r.w(rec + 24)) << "loaded media";
    std::vector<std::string> media;
    // All eight slots are read whether used or not, since each has a length word in the stream.
    // With three media loaded, the first is filled and the last is empty.
    for (int i = 0; i < 8; i++) media.push_back(r.str());
    EXPECT_FALSE(media[0].empty());
    EXPECT_TRUE(media[7].empty());
    std::string name = r.str();
    EXPECT_FALSE(name.empty());
    // Read and dropped: skipping it would leave the cursor short of the lists.
    r.str();
    std::vector<std::vector<std::string>> lists;
    for (int l = 0; l < 3; l++) {
        std::vector<std::string> items;
        // The record's word tells whether a list has a first node; each node then opens with a
        // word telling whether another follows, then one more word and its text. Two nodes read as
        // 1 in the record, 1 in the first node and 0 in the second. Testing bad ends the loop on a
        // truncated message.
        for (bool more = r.w(rec + 136 + 4 * l) != 0; more && !r.bad;) {
            more = r.u32() != 0;
            r.u32();
            items.push_back(r.str());
        }
        lists.push_back(items);
    }
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.b.size(), r.at) << "every byte read";
    ASSERT_FALSE(lists[0].empty());
    // the document formats the printer named are the bits of the printing formats word
    uint32_t bits = 0;
    for (const auto& s : lists[0]) {
        // rfind with position 0 is a starts-with test, so a format name with parameters behind it
        // still counts.
        if (s.rfind("text/plain", 0) == 0) bits |= 1u << 5;
        if (s.rfind("application/pdf", 0) == 0) bits |= 1u << 6;
    }
    // Every format named must have its bit, while further bits are allowed. If both names are
    // present, bits is 0x60.
    EXPECT_EQ(bits, r.w(4) & bits) << r.w(4);
    EXPECT_FALSE(lists[1].empty()) << "media sizes";
}

// The framework's printing client (bt_framework_client on B's PR subsystem) drives B's
// daemon; its decoder of the capability message was written apart from the daemon.
class PrFramework : public PrAir {
  protected:
    std::unique_ptr<e2e::Process> fw;
    // The properties are put in B's root ahead of up(), so they are in place before it calls
    // start().
    void SetUp() override {
        b.root.set_prop("service.qntr.bt.activation", "1");
        b.root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    }
    void TearDown() override {
        if (fw && fw->running()) fw->signal(SIGTERM);
        PrAir::TearDown();
    }
    void up() {
        start("672:64:8:1");
        // The framework client connects to the daemon from outside, so it is started only after
        // the daemon reports that its interfaces are registered.
        ASSERT_TRUE(b.wait_lines("Registered IFS (res = 0)", 1, 30s)) << b.proc->output();
    }
    // runs the framework's steps to their end; its output
    std::string framework(const std::vector<std::string>& steps) {
        // Every run starts with the same steps: connect, register for PR, enable, and wait for the
        // enable event. The caller's steps come after these, in the order given.
        std::vector<std::string> argv = {
            FWC_BIN, "-t", "60000", "connect p", "register p PR", "pr-enable p", "pr-wait p ENABLE_EVT"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        fw = std::make_unique<e2e::Process>(b.root, argv);
        int code = -1;
        bool ended = fw->wait_exit(90s, &code);
        // The client must end by itself with code 0 within 90 seconds, so a failed wait among the
        // steps fails the test here, with both outputs shown.
        EXPECT_TRUE(ended && code == 0) << fw->output() << b.proc->output();
        return fw->output();
    }
};

TEST_F(PrFramework, APdfFromTheFrameworkReachesThePrinterWithItsParameters) {
    ASSERT_NO_FATAL_FAILURE(up());
    ASSERT_NO_FATAL_FAILURE(printer());
    std::string want = document("doc.pdf", 300 * 1024);
    // The waits follow the order of a job: open, job status, progress to the full 307200 bytes,
    // document complete, close. Sides 0x40 must reach the printer as two-sided-short-edge, where
    // 0x20 in the daemon's own test is long-edge.
    std::string out = framework(
        {std::string("pr-print p ") + kA +
             " 0x1080 6 - /sdcard/doc.pdf copies=3 sides=0x40 media=na_letter_8.5x11in",
         "pr-wait p OPEN_EVT profile=BPP timeout=30000", "pr-wait p JOB_STATUS_EVT timeout=30000",
         "pr-wait p PROGRESS_EVT size=307200 timeout=30000",
         "pr-wait p BP_DOC_CMPL_EVT status=0 timeout=60000", "pr-wait p CLOSE_EVT status=0 timeout=60000"});
    EXPECT_NE(std::string::npos, out.find("PROGRESS_EVT")) << out;
    std::string log = peer->output();
    auto at = log.find("server: SOAP CreateJob");
    ASSERT_NE(std::string::npos, at) << log;
    std::string job = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(std::string::npos, job.find("Copies=3")) << job;
    EXPECT_NE(std::string::npos, job.find("Sides=two-sided-short-edge")) << job;
    EXPECT_NE(std::string::npos, job.find("MediaSize=na_letter_8.5x11in")) << job;
    EXPECT_EQ(want, sh("sha256sum '" + proot + "/job1-doc.pdf' | cut -c1-64").substr(0, 64)) << log;
}

TEST_F(PrFramework, LongTextsAndListsAreCutWhereTheFrameworkCanReadThem) {
    ASSERT_NO_FATAL_FAILURE(up());
    // The numbers are chosen to overflow the message: 150 sizes, even cut to 127 characters each,
    // need 19050 bytes, far above the 4112 checked below.
    ASSERT_NO_FATAL_FAILURE(printer({"--media-sizes", "150", "--doc-formats", "6", "--entry-length", "200"}));
    std::string out = framework({std::string("pr-get-caps p ") + kA + " 0x1000",
                                 "pr-wait p GETCAPS_EVT bpp=1 bip=0 timeout=30000",
                                 "pr-wait p CLOSE_EVT status=0 timeout=30000"});
    auto at = out.find("GETCAPS_EVT(");
    ASSERT_NE(std::string::npos, at) << out;
    std::string caps = out.substr(at, out.find('\n', at) - at);
    EXPECT_EQ(std::string::npos, caps.find("bad=")) << caps;
    // Entries of 200 characters must arrive cut to 127.
    EXPECT_NE(std::string::npos, caps.find("longest=127")) << caps;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(caps, m, std::regex("media_sizes_n=(\\d+)"))) << caps;
    int sizes = atoi(m[1].str().c_str());
    // Some sizes must survive and some must be dropped: none at all, or all 150, would both be
    // wrong.
    EXPECT_GT(sizes, 2) << caps;
    EXPECT_LT(sizes, 150) << "the message was cut after a whole node: " << caps;
    // The word boundary keeps the pattern from matching the tail of a longer field name that ends
    // in len.
    ASSERT_TRUE(std::regex_search(caps, m, std::regex("\\blen=(\\d+)"))) << caps;
    EXPECT_LE(atoi(m[1].str().c_str()), 4112) << caps;
    // The six document formats all arrive; the cut falls on the media sizes alone among these two
    // lists.
    EXPECT_TRUE(std::regex_search(caps, std::regex("doc_formats_n=6\\b"))) << caps;
}

}  // namespace
