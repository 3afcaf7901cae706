// AVDTP on the emulator's air: vmkd on controller 0 driven through its test entry, the
// audio peer's A2DP sink (tools/bt_audio_peer) hosting controller 1. The daemon's source
// discovers, configures, opens, streams a tone through its SBC encoder, suspends,
// restarts and closes; the peer configures the daemon's own end point; a silent peer, a
// hostile one and lost links are survived. tshark reads the captures, sbcenc and sbcdec
// judge the tone.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

#ifndef VMKD_NO_TEST_ENTRY
namespace {

const char* const kA = "00:11:22:00:00:0a";  // the phone
const char* const kB = "00:11:22:00:00:0b";  // the sink
constexpr double kEmuScale = 10.0;

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// 16-bit samples of a big-endian .au file, left channel only
std::vector<double> read_au_left(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<double> v;
    if (b.size() < 24) return v;
    auto u32 = [&](size_t o) {
        return (uint32_t)(uint8_t)b[o] << 24 | (uint32_t)(uint8_t)b[o + 1] << 16 |
               (uint32_t)(uint8_t)b[o + 2] << 8 | (uint8_t)b[o + 3];
    };
    size_t off = u32(4), chans = u32(20);
    if (chans < 1) return v;
    for (size_t o = off; o + 2 * chans <= b.size(); o += 2 * chans)
        v.push_back((int16_t)((uint8_t)b[o] << 8 | (uint8_t)b[o + 1]));
    return v;
}

// The frequency with the most energy (a scan in 5 Hz steps) and the SNR of the best-fitting
// sine of that frequency against everything else, over the samples between skip and the end.
struct Tone {
    double freq = 0, snr_db = -100;
};
Tone analyse(const std::vector<double>& x, double rate, size_t skip) {
    Tone t;
    if (x.size() < skip * 2 + 1000) return t;
    size_t n = x.size() - 2 * skip;
    const double* s = x.data() + skip;
    auto fit = [&](double f, double* a, double* b) {
        double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
        for (size_t i = 0; i < n; i++) {
            double w = 2 * M_PI * f * i / rate, si = sin(w), ci = cos(w);
            ss += si * si;
            cc += ci * ci;
            sc += si * ci;
            xs += s[i] * si;
            xc += s[i] * ci;
        }
        double d = ss * cc - sc * sc;
        *a = (xs * cc - xc * sc) / d;
        *b = (xc * ss - xs * sc) / d;
        return *a * *a + *b * *b;
    };
    double best = -1, a = 0, b = 0;
    for (double f = 100; f < 5000; f += 5) {
        double e = fit(f, &a, &b);
        if (e > best) best = e, t.freq = f;
    }
    fit(t.freq, &a, &b);
    double sig = 0, noise = 0;
    for (size_t i = 0; i < n; i++) {
        double w = 2 * M_PI * t.freq * i / rate, y = a * sin(w) + b * cos(w);
        sig += y * y;
        noise += (s[i] - y) * (s[i] - y);
    }
    t.snr_db = 10 * log10(sig / (noise > 1e-9 ? noise : 1e-9));
    return t;
}

class AvAir : public ::testing::Test {
  protected:
    vmkd_air::Daemon daemon;
    e2e::TempRoot& root = daemon.root;
    std::unique_ptr<e2e::Process> emu, vmkd, peer;
    int peer_port = 0;
    double vmkd_scale = 1.0;  // a test of time-outs runs the daemon on a faster clock

    std::string path(const std::string& n) const { return root.path() + "/" + n; }
    std::string cap(int c) const { return path("c" + std::to_string(c) + ".snoop"); }

    void SetUp() override {
        root.set_prop("service.qntr.bt.activation", "1");
        root.set_prop("persist.service.qntr.bt.mac", "00112200000a");
        // the analyser prints every signal (the protocol trace of all but HCI data)
        root.set_prop("service.qntr.bt.TRC_BTAPP", "2");
        root.set_prop("service.qntr.bt.TRC_PROTOCOL", "3");
        emu = std::make_unique<e2e::Process>(
            root,
            std::vector<std::string>{EMU_BIN, "--record", path("emu.record"), "--ctl", path("emu.ctl"),
                                     "--ready-file", path("emu.ready"), "--btsnoop", path("c%d.snoop"),
                                     "--pty", root.file("/dev/ttyHS0"), "--bdaddr", kA, "--tcp-listen",
                                     "127.0.0.1:0", "--bdaddr", kB},
            std::map<std::string, std::string>{}, kEmuScale);
        ASSERT_TRUE(e2e::wait_until([&] { return root.exists("/emu.ready"); }, 5s)) << emu->output();
        for (auto& l : split_lines(root.read_file("/emu.ready"))) {
            std::istringstream in(l);
            std::string w1, n, kind, host;
            int port = 0;
            in >> w1 >> n >> kind >> host >> port;
            if (w1 == "ctl" && kind == "tcp-listen") peer_port = port;
        }
        ASSERT_NE(0, peer_port) << root.read_file("/emu.ready");
        vmkd = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
            std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}}, vmkd_scale);
        ASSERT_TRUE(e2e::wait_until([&] { return root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
            << vmkd->output();
        ASSERT_TRUE(root.wait_for_log("vmkd-test: listening", 10s));
        ASSERT_EQ(0u, emu_ctl("0:scan 3").find("ok"));
    }
    void TearDown() override {
        int code;
        if (peer && peer->running()) peer->signal(SIGTERM);
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            vmkd->wait_exit(20s, &code);
        }
        if (emu && emu->running()) {
            emu->signal(SIGTERM);
            emu->wait_exit(10s, &code);
        }
    }
    std::string emu_ctl(const std::string& cmd) {
        std::vector<std::string> argv = {EMU_BIN, "ctl", path("emu.ctl")};
        std::istringstream in(cmd);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        e2e::run(root, argv, &out);
        return out;
    }
    void sink(const std::string& script, const std::vector<std::string>& opts = {},
              const std::string& role = "--a2dp-sink") {
        std::ofstream(path("peer.txt")) << script;
        std::vector<std::string> argv = {
            PYTHON_BIN,  PEER_PY,          "--emu", "127.0.0.1:" + std::to_string(peer_port),
            "--script",  path("peer.txt"), "--log", path("peer.log"),
            "--timeout", "20000",          role};
        argv.insert(argv.end(), opts.begin(), opts.end());
        peer = std::make_unique<e2e::Process>(root, argv);
        ASSERT_TRUE(e2e::wait_until([&] { return peer_log().find(" up ") != std::string::npos; }, 20s))
            << peer->output();
    }
    std::string peer_log() { return root.read_file("/peer.log"); }
    size_t peer_lines(const std::string& re) {
        std::regex r(re);
        size_t n = 0;
        for (auto& l : split_lines(peer_log())) n += std::regex_search(l, r);
        return n;
    }
    bool peer_wait(const std::string& re, size_t n = 1, std::chrono::milliseconds limit = 20s) {
        return e2e::wait_until([&] { return peer_lines(re) >= n; }, limit);
    }
    // a test entry command, and the n-th log line with what it waits for
    void entry(const std::string& line) { daemon.send(line); }
    bool did(const std::string& line, const std::string& want, size_t n = 1,
             std::chrono::milliseconds limit = 20s) {
        entry(line);
        return daemon.wait_lines(want, n, limit);
    }
    ::testing::AssertionResult peer_passes() {
        int code = -1;
        if (!peer->wait_exit(60s, &code))
            return ::testing::AssertionFailure() << "peer still runs\n" << peer_log();
        if (code != 0)
            return ::testing::AssertionFailure() << peer->output() << peer_log() << "\ndaemon:\n" << tail();
        return ::testing::AssertionSuccess();
    }
    std::string tail() {
        std::string s = vmkd->output();
        return s.size() > 6000 ? s.substr(s.size() - 6000) : s;
    }
    std::vector<std::string> tshark(int c, const std::string& field, const std::string& filt) {
        return split_lines(vmkd_air::sh("tshark -r '" + cap(c) + "' -T fields -e " + field + " -Y '" + filt +
                                        "' 2>/dev/null"));
    }
    // the daemon's source configured and open toward the sink's SEP 1
    void open_source() {
        ASSERT_TRUE(did("avdt-register", "vmkd-test: avdt-register -> 0"));
        ASSERT_TRUE(did("avdt-create src", "vmkd-test: avdt handle 1"));
        ASSERT_TRUE(did(std::string("avdt-discover ") + kB, "vmkd-test: avdt discover err 0x00 seps 1"))
            << tail();
        ASSERT_TRUE(daemon.wait_lines("vmkd-test: avdt sep seid 1 tsep 1 in_use 0 media 0", 1));
        ASSERT_TRUE(did(std::string("avdt-getcap ") + kB + " 1 all", "vmkd-test: avdt getcap err 0x00"));
        ASSERT_TRUE(
            daemon.wait_lines("vmkd-test: avdt caps hdl 0 psc 0x0102 protect 0 codec 060000ffff0235", 1))
            << tail();
        ASSERT_TRUE(did(std::string("avdt-open 1 ") + kB + " 1", "vmkd-test: avdt evt 2 hdl 1 err 0x00"))
            << tail();
    }
};

// The source's whole procedure, the media as RTP, the tone as sbcenc would have made it.
TEST_F(AvAir, SourceStreamsAToneTheSinkKeeps) {
    sink("event -t 30000 avdtp command CLOSE\nevent -t 10000 avdtp media channel closed\ndisconnect\n",
         {"--media", path("got.sbc")});
    open_source();
    ASSERT_TRUE(did("avdt-start 1", "vmkd-test: avdt evt 5 hdl 1 err 0x00"));
    const int kFrames = 240;
    ASSERT_TRUE(did("avdt-tone 1 1000 " + std::to_string(kFrames) + " 5 " + path("tone.pcm"),
                    "vmkd-test: avdt tone done hdl 1 frames 240", 1, 30s))
        << tail();
    ASSERT_TRUE(peer_wait("media seq 47 ", 1)) << peer_log();
    ASSERT_TRUE(did("avdt-suspend 1", "vmkd-test: avdt evt 7 hdl 1 err 0x00"));
    ASSERT_TRUE(did("avdt-start 1", "vmkd-test: avdt evt 5 hdl 1 err 0x00", 2));
    ASSERT_TRUE(did("avdt-close 1", "vmkd-test: avdt evt 9 hdl 1 err 0x00")) << tail();
    ASSERT_TRUE(peer_passes());

    // every packet: sequence from 0, time stamps as written (640 samples a packet), the
    // SSRC of an SBC audio stream, five frames each, all of them whole
    auto log = peer_log();
    std::regex media(R"(media seq (\d+) ts (\d+) ssrc 0x([0-9a-f]+) pt 96 frames 5 sbc 5 bytes \d+$)");
    int seq = 0;
    for (auto& l : split_lines(log)) {
        if (l.find("media seq") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(l, m, media)) << l;
        EXPECT_EQ(std::stoi(m[1]), seq);
        EXPECT_EQ(std::stoul(m[2]), 640ul * seq);
        EXPECT_EQ(m[3], "0");
        seq++;
    }
    EXPECT_EQ(seq, kFrames / 5);

    // the signals on the daemon's capture, each command and its answer, in order
    auto sigs = tshark(0, "btavdtp.signal_id", "btavdtp.signal_id");
    std::vector<std::string> want;
    for (int s : {1, 0x0C, 3, 6, 7, 9, 7, 8}) {
        char b[8];
        snprintf(b, sizeof b, "0x%02x", s);
        want.push_back(b);
        want.push_back(b);
    }
    EXPECT_EQ(sigs, want);
    // and the daemon's analyser printed the same, in the same order
    std::vector<std::string> traced;
    std::regex ctrl(
        R"(AVDTP \S+ CTRL msg - label: 0x[0-9a-f]+, SINGLE\(0\) pkt, \S+\(\d\) msg, \S+\((\d+)\) signal id)");
    for (auto& l : root.log_lines_with("CTRL msg")) {
        std::smatch m;
        if (!std::regex_search(l, m, ctrl)) continue;
        char b[8];
        snprintf(b, sizeof b, "0x%02x", std::stoi(m[1]));
        traced.push_back(b);
    }
    EXPECT_EQ(traced, want) << tail();
    EXPECT_TRUE(tshark(0, "frame.number", "_ws.malformed || _ws.expert.severity >= error").empty());
    EXPECT_TRUE(tshark(1, "frame.number", "_ws.malformed || _ws.expert.severity >= error").empty());
    auto seps = tshark(0, "btavdtp.acp_seid", "btavdtp.signal_id == 0x03");
    ASSERT_FALSE(seps.empty());
    EXPECT_EQ(seps[0], "1");
    auto rtp = tshark(0, "rtp.seq", "rtp");
    ASSERT_EQ(rtp.size(), (size_t)(kFrames / 5)) << "tshark did not read the media as RTP";
    EXPECT_EQ(rtp[0], "0");
    auto ver = tshark(0, "rtp.version", "rtp");
    EXPECT_EQ(ver.front(), "2");

    // the sink's frames decode to the tone, as good as sbcenc's frames of the same PCM
    std::string pcm = path("tone.pcm"), au = path("tone.au");
    {
        std::ifstream in(pcm, std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(raw.size(), (size_t)kFrames * 128 * 2 * 2);
        std::ofstream out(au, std::ios::binary);
        auto be32 = [&](uint32_t v) {
            char c[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
            out.write(c, 4);
        };
        out.write(".snd", 4);
        be32(24);
        be32((uint32_t)raw.size());
        be32(3);
        be32(44100);
        be32(2);
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            char c[2] = {raw[i + 1], raw[i]};
            out.write(c, 2);
        }
    }
    std::string bitpool = daemon.last("vmkd-test: avdt tone hdl 1 rate 44100 bitpool ");
    bitpool = bitpool.substr(bitpool.rfind(' ') + 1);
    ASSERT_FALSE(bitpool.empty());
    ASSERT_EQ(0, system((std::string(SBCENC_BIN) + " -s 8 -B 16 -b " + bitpool + " -j '" + au + "' > '" +
                         path("ref.sbc") + "'")
                            .c_str()));
    ASSERT_EQ(
        0,
        system((std::string(SBCDEC_BIN) + " -f '" + path("ref.au") + "' '" + path("ref.sbc") + "'").c_str()));
    ASSERT_EQ(
        0,
        system((std::string(SBCDEC_BIN) + " -f '" + path("got.au") + "' '" + path("got.sbc") + "'").c_str()));
    Tone ref = analyse(read_au_left(path("ref.au")), 44100, 2000);
    Tone got = analyse(read_au_left(path("got.au")), 44100, 2000);
    printf("tone: sink %.1f Hz %.2f dB, sbcenc %.1f Hz %.2f dB\n", got.freq, got.snr_db, ref.freq,
           ref.snr_db);
    EXPECT_NEAR(got.freq, 1000, 5);
    EXPECT_NEAR(ref.freq, 1000, 5);
    EXPECT_NEAR(got.snr_db, ref.snr_db, 1.0)
        << "sink " << got.snr_db << " dB, sbcenc " << ref.snr_db << " dB";
    EXPECT_GT(got.snr_db, 30);
}

}  // namespace
#endif
#ifndef VMKD_NO_TEST_ENTRY
namespace {

std::string nospace(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The peer configures, opens, starts and closes the daemon's sink end point, which was
// registered without SUSPEND, over a signalling channel of MTU 48. AVDTP answers every
// command itself; the hostile ones are rejected as a table says; commands cut into
// fragments (a stray continue, a new start) are put together, and a long answer goes out
// in fragments the peer puts together.
TEST_F(AvAir, AcceptorAnswersAndRejectsAsTheTableSays) {
    ASSERT_TRUE(did("avdt-register", "vmkd-test: avdt-register -> 0"));
    // with a content-protection capability long enough that its answer is cut at MTU 48
    ASSERT_TRUE(did("avdt-create snk 1 0x02 80", "vmkd-test: avdt handle 1"));
    std::string cp = "0450 0200";
    for (int i = 2; i < 80; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", i);
        cp += b;
    }
    const std::string codec = "070600002115 0235";
    std::string protect;  // eleven elements: the store keeps ten of them (90 bytes)
    auto element = [](int i) {
        char b[24];
        snprintf(b, sizeof b, "04080002112233445%03x", i);
        return std::string(b);
    };
    for (int i = 0; i < 11; i++) protect += element(i);
    struct Row {
        const char* sig;
        std::string payload, answer, body;
    } rows[] = {
        {"DISCOVER", "", "accept", "0408"},
        {"GET_CAPABILITIES", "04", "accept", "0100 07060000ffff0235" + cp},
        {"GET_ALL_CAPABILITIES", "04", "accept", "0100 07060000ffff0235" + cp},
        // recovery or header compression: 0x1A with the category of the last element
        {"SET_CONFIGURATION", "0404 0100" + codec + "0303 010101", "reject", "031a"},
        {"SET_CONFIGURATION", "0404 0100" + codec + "0501 40", "reject", "051a"},
        {"SET_CONFIGURATION", "0404 0100", "reject", "011a"},                   // no codec
        {"SET_CONFIGURATION", "0404 0100 0706 0000", "reject", "0711"},         // claims more than it carries
        {"SET_CONFIGURATION", "0404 0101 00" + codec, "reject", "0123"},        // transport with a payload
        {"SET_CONFIGURATION", "0404 0100 0701 00", "reject", "0780"},           // codec too short
        {"SET_CONFIGURATION", "0404 0100" + codec + "0900", "reject", "0917"},  // unknown category
        {"SET_CONFIGURATION", "0c04 0100" + codec, "reject", "0012"},           // no such end point
        {"SET_CONFIGURATION", "04", "reject", "0011"},
        {"START", "04040404", "reject", "0011"},
        {"START", "30", "reject", "3012"},
        {"0x0e", "", "general-reject", ""},
        {"RECONFIGURE", "04 0100" + codec, "reject", "071a"},  // media transport travels not
        {"GET_CONFIGURATION", "04", "reject", "31"},
        {"OPEN", "04", "reject", "31"},
    };
    std::string s = std::string("sdp ") + kA + " 0x1200\nauth\navdtp-connect " + kA + "\n";
    s += "avdtp-media refused 2\n";  // no transport channel before an OPEN
    for (auto& r : rows)
        s += std::string("avdtp ") + r.sig + " " + (r.payload.empty() ? "-" : nospace(r.payload)) + " " +
             r.answer + " " + (r.body.empty() ? "-" : nospace(r.body)) + "\n";
    // a codec element longer than the record's nine bytes is kept at nine, and built so
    const std::string long_codec = "070a 00002115 0235 aabbccdd";
    std::string cfg = nospace("0404 0100" + protect + long_codec);
    // the answer carries the codec and the first content-protection element
    std::string stored = "0100 0709 00002115 0235 aabbcc" + element(0);
    // a stray continue first, then the whole command: put together and accepted
    s += "avdtp-fragments SET_CONFIGURATION " + cfg + " 48 1,0,1,2\n";
    s += "event avdtp accept SET_CONFIGURATION\n";
    s += "avdtp SET_CONFIGURATION " + cfg + " reject 0013\n";  // in use
    s += "avdtp GET_CONFIGURATION 04 accept " + nospace(stored) + "\n";
    s += "avdtp START 04 reject 0431\n";
    s += "avdtp OPEN 04 accept -\n";
    s += "avdtp-media\n";
    s += "avdtp START 04 accept -\n";
    s += "avdtp SUSPEND 04 reject 0419\n";  // registered without it
    s += "avdtp DELAYREPORT 040010 accept -\n";
    s += "avdtp CLOSE 04 accept -\n";
    s += "avdtp-media-close\n";
    // a new start restarts what was being put together
    s += "avdtp-fragments SET_CONFIGURATION " + cfg + " 48 0,0,1,2\n";
    s += "event avdtp accept SET_CONFIGURATION\n";
    s += "avdtp ABORT 04 accept -\n";
    s += "avdtp GET_CONFIGURATION 04 reject 31\n";
    s += "disconnect\n";
    sink(s, {"--mtu", "48"});
    ASSERT_TRUE(peer_passes());
    EXPECT_EQ(daemon.lines("vmkd-test: avdt config hdl 1 psc 0x0002 protect 10 codec 09000021150235aabbcc"),
              2u)
        << tail();
    EXPECT_EQ(daemon.lines("vmkd-test: avdt evt 3 hdl 1 err 0x00"), 1u);
    EXPECT_EQ(daemon.lines("vmkd-test: avdt evt 6 hdl 1"), 1u);
    EXPECT_EQ(daemon.lines("vmkd-test: avdt evt 20 hdl 1"), 1u);
    EXPECT_EQ(daemon.lines("vmkd-test: avdt evt 10 hdl 1"), 2u);  // the close and the abort
    // the long answer went out in a start, continues and an end, each within the MTU
    const std::string sent = "hci_h4.direction == 0x00 && btavdtp";
    auto types = tshark(0, "btavdtp.packet_type", sent);
    EXPECT_EQ(std::count(types.begin(), types.end(), "0x01"), 2) << "two answers in a start each";
    EXPECT_EQ(std::count(types.begin(), types.end(), "0x03"), 2) << "and an end";
    auto lens = tshark(0, "btl2cap.length", sent + " && btl2cap.length > 48");
    EXPECT_TRUE(lens.empty()) << lens.front();
    EXPECT_TRUE(tshark(0, "frame.number", "hci_h4.direction == 0x00 && _ws.malformed").empty());
}

// A reject of two bytes, without its error code, reads as "not supported"; the stream stays
// open and closes.
TEST_F(AvAir, ShortRejectReadsAsNotSupported) {
    sink(
        "avdtp-answer START reject -\nevent -t 20000 avdtp answer START reject\n"
        "event -t 20000 avdtp media channel closed\ndisconnect\n");
    open_source();
    ASSERT_TRUE(did("avdt-start 1", "vmkd-test: avdt evt 5 hdl 1 err 0x19")) << tail();
    ASSERT_TRUE(did("avdt-state 1", "vmkd-test: avdt state hdl 1 3 in_use 1"));
    ASSERT_TRUE(did("avdt-close 1", "vmkd-test: avdt evt 9 hdl 1 err 0x00")) << tail();
    ASSERT_TRUE(peer_passes());
}

// Time-outs on a clock ten times as fast: a silent peer fails the command (8) and the
// next one goes out; the idle time-out closes a channel no stream uses; the transport
// timer aborts a stream whose media channel never came; a lost link fails what was
// pending (7) and closes the open stream.
class AvAirFast : public AvAir {
  protected:
    AvAirFast() { vmkd_scale = 10.0; }
};

TEST_F(AvAirFast, TimeOutsAndALostLink) {
    std::string cfg = "04040100070600002115 0235";
    cfg.erase(std::remove(cfg.begin(), cfg.end(), ' '), cfg.end());
    sink(
        "avdtp-silent on\n"
        "event -t 20000 avdtp DISCOVER left unanswered\n"
        "avdtp-silent off\n"
        "event -t 20000 avdtp command GET_ALL_CAPABILITIES\n"
        "event -t 20000 avdtp signalling channel closed\n"
        "avdtp-connect " +
        std::string(kA) +
        "\n"
        "avdtp SET_CONFIGURATION " +
        cfg +
        " accept -\n"
        "avdtp OPEN 04 accept -\n"
        "event -t 20000 avdtp command ABORT\n"
        "event -t 20000 avdtp signalling channel closed\n"
        "avdtp-connect " +
        std::string(kA) +
        "\n"
        "avdtp SET_CONFIGURATION " +
        cfg +
        " accept -\n"
        "avdtp OPEN 04 accept -\n"
        "avdtp-media\n"
        "avdtp-silent on\n"
        "event -t 20000 avdtp DISCOVER left unanswered\n"
        "link-down -t 20000\n");
    // signalling time-out 30 s, idle time-out 2 s
    ASSERT_TRUE(did("avdt-register 672 4 30 2", "vmkd-test: avdt-register -> 0"));
    ASSERT_TRUE(did("avdt-create snk", "vmkd-test: avdt handle 1"));
    ASSERT_TRUE(did(std::string("avdt-discover ") + kB, "vmkd-test: avdt discover err 0x08", 1, 20s))
        << tail();
    ASSERT_TRUE(did(std::string("avdt-getcap ") + kB + " 1 all", "vmkd-test: avdt getcap err 0x00"))
        << tail();
    // nothing uses the channel: it closes
    ASSERT_TRUE(daemon.wait_lines("vmkd-test: avdt disconnected 00:11:22:00:00:0b", 1)) << tail();
    // the peer's OPEN is answered, but no media channel follows: ABORT after 10 s, and the
    // stream is closed once the peer accepted it
    ASSERT_TRUE(daemon.wait_lines("vmkd-test: avdt evt 9 hdl 1", 1, 30s)) << tail() << peer_log();
    ASSERT_TRUE(daemon.wait_lines("vmkd-test: avdt disconnected 00:11:22:00:00:0b", 2)) << tail();
    // open again, a command outstanding, and the link lost
    ASSERT_TRUE(daemon.wait_lines("vmkd-test: avdt evt 3 hdl 1 err 0x00", 1, 30s)) << tail();
    size_t fails = daemon.lines("vmkd-test: avdt discover err 0x08");
    ASSERT_TRUE(did(std::string("avdt-discover ") + kB, "vmkd-test: avdt-discover -> 0", 2));
    ASSERT_TRUE(peer_wait("avdtp DISCOVER left unanswered", 2)) << peer_log();
    ASSERT_EQ(0u, emu_ctl("1:link-loss").find("ok"));
    ASSERT_TRUE(peer_passes());
    ASSERT_TRUE(daemon.wait_lines("vmkd-test: avdt discover err 0x07", 1)) << tail();
    EXPECT_TRUE(daemon.wait_lines("vmkd-test: avdt evt 10 hdl 1", 1)) << tail();
    EXPECT_EQ(daemon.lines("vmkd-test: avdt discover err 0x08"), fails);
}

// The peer's AVRCP controller against the daemon's target connection, both control
// channels at MTU 48: UNIT INFO answered stable by AVRCP itself, a 4-byte pass-through
// rejected unchanged, a foreign PID answered with IPID, a 100-byte vendor frame cut and put
// together both ways; then the browsing channel in enhanced retransmission mode, whose
// MTU of 2000 is taken as 1689.
TEST_F(AvAir, RemoteControlTargetAnswers) {
    ASSERT_TRUE(did("avrc-register 48 1008", "vmkd-test: avrc-register -> 0"));
    ASSERT_TRUE(did("avrc-open acp", "vmkd-test: avrc handle 0"));
    std::string data;
    for (int i = 0; i < 94; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", i);
        data += b;
    }
    std::string s = std::string("sdp ") + kA + " 0x1200\nauth\navrcp-connect " + kA + "\n";
    s += "avrcp-unit-info 0x0c\n";
    s += "event avrcp response ctype 0x0c ff300748001958\n";
    s += "avrcp-pass 0x44 press 0x09\n";
    s += "avrcp-pass 0x44 release 0x09\n";
    s += "avrcp 00487c44 0x0a\n";  // no operand length: rejected
    s += "event avrcp response ctype 0x0a 487c44$\n";
    s += "avrcp pid=0x1234 00487c4400 ipid\n";
    s += "avrcp 004800001958" + data + " 0x09\n";
    s += "event avrcp response ctype 0x09 4800001958" + data + "$\n";
    s += "avrcp-browse-connect " + std::string(kA) + "\n";
    s += "avrcp-browse 71000300\n";
    s += "disconnect\n";
    sink(s, {"--mtu", "48"}, "--avrcp-ct");
    ASSERT_TRUE(daemon.wait_lines("vmkd-test: avrc ctrl hdl 0 evt 0 result 0", 1)) << tail() << peer_log();
    ASSERT_TRUE(daemon.wait_lines("vmkd-test: avrc ctrl hdl 0 evt 4 result 0", 1, 30s))
        << tail() << peer_log();
    EXPECT_EQ(daemon.lines("vmkd-test: avrc mtu hdl 0 control 48 browse 1689"), 1u);
    ASSERT_TRUE(peer_passes());
    // AVRCP answered UNIT INFO itself: the upper layer saw none of it
    EXPECT_EQ(daemon.lines("vmkd-test: avrc msg hdl 0 label 0 opcode 0x30"), 0u);
    EXPECT_EQ(daemon.lines("vmkd-test: avrc pass hdl 0 op 0x44 state 0"), 1u);
    EXPECT_EQ(daemon.lines("vmkd-test: avrc pass hdl 0 op 0x44 state 1"), 1u);
    EXPECT_EQ(daemon.lines("vmkd-test: avrc vendor hdl 0 company 0x001958 len 94"), 1u);
    // the vendor answer went out in a start of 44 bytes, a continue of 47 and an end of 9
    const std::string sent = "hci_h4.direction == 0x00 && btavctp";
    auto types = tshark(0, "btavctp.packet_type", sent);
    auto lens = tshark(0, "btl2cap.length", sent);
    std::vector<std::string> fragments;
    for (size_t i = 0; i < types.size() && i < lens.size(); i++)
        if (types[i] != "0x00") fragments.push_back(types[i] + ":" + lens[i]);
    EXPECT_EQ(fragments, (std::vector<std::string>{"0x01:48", "0x02:48", "0x03:10"}))
        << "types " << types.size();
    EXPECT_FALSE(tshark(0, "btavrcp.opcode", "btavrcp").empty());
    // the reject of the 4-byte pass-through keeps the frame as it came, without the operand
    // length tshark looks for: that one frame (3 + 4 bytes) is left out of the check
    EXPECT_EQ(tshark(0, "btl2cap.length", "hci_h4.direction == 0x00 && _ws.malformed"),
              (std::vector<std::string>{"7"}));
}

// A browsing channel asking for less than 335 bytes is refused.
TEST_F(AvAir, RemoteControlSmallBrowsingRefused) {
    ASSERT_TRUE(did("avrc-register", "vmkd-test: avrc-register -> 0"));
    ASSERT_TRUE(did("avrc-open acp", "vmkd-test: avrc handle 0"));
    sink(std::string("sdp ") + kA + " 0x1200\nauth\navrcp-connect " + kA + "\navrcp-browse-connect " + kA +
             "\ndisconnect\n",
         {"--browse-mtu", "300", "--timeout", "4000"}, "--avrcp-ct");
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(30s, &code));
    EXPECT_NE(code, 0);
    EXPECT_NE(peer->output().find("avrcp-browse-connect"), std::string::npos) << peer->output();
    EXPECT_EQ(daemon.lines("vmkd-test: avrc ctrl hdl 0 evt 4"), 0u);
    EXPECT_EQ(daemon.lines("vmkd-test: avrc ctrl hdl 0 evt 0 result 0"), 1u);
}

// After the last AV user deregistered AVCTP through the arbiter, the control channel's PSM
// is gone: the peer's connection is refused.
TEST_F(AvAir, RemoteControlGoneAfterTheLastUser) {
    ASSERT_TRUE(did("avrc-register", "vmkd-test: avrc-register -> 0"));
    ASSERT_TRUE(did("avrc-deregister", "vmkd-test: avrc-deregister -> 0"));
    sink(std::string("sdp ") + kA + " 0x1200\nauth\navrcp-connect " + kA + "\ndisconnect\n",
         {"--timeout", "4000"}, "--avrcp-ct");
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(30s, &code));
    EXPECT_NE(code, 0);
    EXPECT_NE(peer->output().find("avrcp-connect"), std::string::npos) << peer->output();
    EXPECT_EQ(peer_lines("l2cap open psm 0x0017"), 0u) << peer_log();
    EXPECT_GE(peer_lines("l2cap connect psm 0x0017 refused"), 1u) << peer_log();
}

}  // namespace
#endif
