// Music from the framework's open to the sink's ears: the framework asks the daemon to
// open A2DP to the sink (method 24), is told the PCM socket's path (signal 62), the audio
// HAL writes a mix of tones into it, and the sink receives SBC packets of the negotiated
// configuration that sbcdec decodes about as well as sbcenc's own encoding.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

const char* const kA = "00:11:22:00:00:0a";  // the phone
const char* const kB = "00:11:22:00:00:0b";  // the sink

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

class A2dpAir : public ::testing::Test {
  protected:
    vmkd_air::Daemon daemon;
    e2e::TempRoot& root = daemon.root;
    std::unique_ptr<e2e::Process> emu, vmkd, peer, fwc, hal, ag;
    int peer_port = 0;
    std::vector<std::string> sink_chip;  // emulator options of the sink's controller

    std::string path(const std::string& n) const { return root.path() + "/" + n; }

    void SetUp() override {
        // the virtual keyboard's node, as the device seam emulates it
        root.write_file("/dev/uinput", "");
        root.write_file("/dev/uinput.sim", "kind uinput\n");
        root.set_prop("service.qntr.bt.activation", "1");
        root.set_prop("persist.service.qntr.bt.mac", "00112200000a");
        root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        std::vector<std::string> emu_argv = {EMU_BIN,
                                             "--record",
                                             path("emu.record"),
                                             "--ctl",
                                             path("emu.ctl"),
                                             "--ready-file",
                                             path("emu.ready"),
                                             "--pty",
                                             root.file("/dev/ttyHS0"),
                                             "--bdaddr",
                                             kA,
                                             "--tcp-listen",
                                             "127.0.0.1:0",
                                             "--bdaddr",
                                             kB};
        emu_argv.insert(emu_argv.end(), sink_chip.begin(), sink_chip.end());
        emu = std::make_unique<e2e::Process>(root, emu_argv, std::map<std::string, std::string>{}, 1.0);
        ASSERT_TRUE(e2e::wait_until([&] { return root.exists("/emu.ready"); }, 5s)) << emu->output();
        for (auto& l : split_lines(root.read_file("/emu.ready"))) {
            std::istringstream in(l);
            std::string w1, n, kind, host;
            int port = 0;
            in >> w1 >> n >> kind >> host >> port;
            if (w1 == "ctl" && kind == "tcp-listen") peer_port = port;
        }
        ASSERT_NE(0, peer_port) << root.read_file("/emu.ready");
        vmkd = std::make_unique<e2e::Process>(root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
                                              std::map<std::string, std::string>{}, 1.0);
        ASSERT_TRUE(e2e::wait_until([&] { return root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
            << vmkd->output();
        ASSERT_TRUE(root.wait_for_log("Advanced Audio enabled", 10s)) << tail();
        // the phone can be paged
        std::string out;
        e2e::run(root, {EMU_BIN, "ctl", path("emu.ctl"), "0:scan", "3"}, &out);
        ASSERT_EQ(0u, out.find("ok")) << out;
    }
    void TearDown() override {
        int code;
        for (auto* p : {&hal, &fwc, &peer, &ag})
            if (*p && (*p)->running()) (*p)->signal(SIGTERM);
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            vmkd->wait_exit(20s, &code);
        }
        if (emu && emu->running()) {
            emu->signal(SIGTERM);
            emu->wait_exit(10s, &code);
        }
    }
    std::string tail() {
        std::string s = vmkd ? vmkd->output() : "";
        return s.size() > 6000 ? s.substr(s.size() - 6000) : s;
    }
    std::string peer_log() { return root.read_file("/peer.log"); }
    std::vector<std::string> peer_matches(const std::string& re) {
        std::regex r(re);
        std::vector<std::string> out;
        for (auto& l : split_lines(peer_log()))
            if (std::regex_search(l, r)) out.push_back(l);
        return out;
    }
    // the peer's milliseconds (real time since it started) of its log lines that match
    std::vector<double> peer_times(const std::string& re) {
        std::vector<double> v;
        for (auto& l : peer_matches(re)) v.push_back(std::stod(l));
        return v;
    }
    // the framework opens A2DP to the sink (method 24) and then waits for the signals `then`;
    // true once it was told of the open
    ::testing::AssertionResult framework_opens(const std::string& limit, const std::string& open_wait,
                                               const std::vector<std::string>& then) {
        std::vector<std::string> argv = {
            FWC_BIN, "-t", limit, "connect a", "register a DTUN", std::string("av-open a ") + kB, open_wait};
        argv.insert(argv.end(), then.begin(), then.end());
        fwc = std::make_unique<e2e::Process>(root, argv);
        if (!e2e::wait_until([&] { return fwc->output().find("event=open status=0") != std::string::npos; },
                             30s))
            return ::testing::AssertionFailure() << fwc->output() << tail();
        return ::testing::AssertionSuccess();
    }
    // The framework's audio gateway: it listens for hands-free units and answers the
    // service level set-up of the sink, which is also the phone's hands-free unit.
    void start_gateway() {
        std::vector<std::string> argv = {FWC_BIN,          "-t",
                                         "60000",          "connect ag",
                                         "register ag AG", "ag-listen ag 30",
                                         "ag-listen ag 8", std::string("ag-accept ag ") + kB + " 30 at"};
        for (auto& step : vmkd_air::hands_free_slc_answers(kB)) argv.push_back(step);
        argv.push_back("ag-wait-disconnect ag");
        ag = std::make_unique<e2e::Process>(root, argv);
        ASSERT_TRUE(
            e2e::wait_until([&] { return root.log_lines_with("Stored listener handle").size() >= 2; }, 10s))
            << ag->output();
    }
    // The sink's first steps as that hands-free unit: pairing and the service level connection.
    static std::string hands_free_sink() {
        return std::string("sco-accept 0x03FF\nsdp ") + kA + " 0x1200\nauth\nconnect " + kA +
               " 0x111f\nslc\n";
    }
    void sink(const std::string& script, const std::vector<std::string>& opts,
              const std::string& role = "--a2dp-sink") {
        std::ofstream(path("peer.txt")) << script;
        std::vector<std::string> argv = {
            PYTHON_BIN,  PEER_PY,          "--emu", "127.0.0.1:" + std::to_string(peer_port),
            "--script",  path("peer.txt"), "--log", path("peer.log"),
            "--timeout", "30000",          role};
        argv.insert(argv.end(), opts.begin(), opts.end());
        peer = std::make_unique<e2e::Process>(root, argv);
        ASSERT_TRUE(e2e::wait_until([&] { return peer_log().find(" up ") != std::string::npos; }, 20s))
            << peer->output();
    }
};

TEST_F(A2dpAir, MethodOpenThenTheHalsMusicReachesTheSinkAsNegotiatedSbc) {
    sink("media-count -t 30000 60\nwait 300\n", {"--sbc-caps", "ffff02fa", "--media", path("media.sbc")});
    // the open is announced 2 s after the stream opened (or at the start, which needs PCM)
    ASSERT_TRUE(framework_opens("30000",
                                "av-wait a event=open status=0 path=/data/inc_data_path timeout=30000",
                                {"av-wait a event=start status=0 timeout=30000"}));
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "440,1000", "--seconds", "5",
                                       "--no-stdin", "--copy", path("sent.raw"), "--log", path("hal.log")});
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer->output() << peer_log() << "\nhal:\n" << root.read_file("/hal.log") << tail();
    ASSERT_TRUE(fwc->wait_exit(10s, &code));
    EXPECT_EQ(0, code) << fwc->output();

    // the sink offering every option with bit pool 2..250 is configured 44.1 kHz joint
    // stereo, 16 blocks, 8 subbands, loudness, bit pool 2..53
    EXPECT_FALSE(peer_matches("SET_CONFIGURATION.*0706000021150235").empty()) << peer_log();
    // at MTU 672 the packets carry 7, 7 and 6 frames, time stamps stepping by frames x 128
    auto media = peer_matches("media seq \\d+ ts \\d+ .* frames \\d+");
    ASSERT_GE(media.size(), 60u);
    std::regex re("ts (\\d+) .* frames (\\d+) sbc (\\d+)");
    long prev_ts = -1, prev_frames = 0;
    int sevens = 0, sixes = 0, bad_step = 0, bad_count = 0;
    for (const auto& l : media) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(l, m, re)) << l;
        long ts = std::stol(m[1]), frames = std::stol(m[2]), sbc = std::stol(m[3]);
        if (frames == 7) sevens++;
        if (frames == 6) sixes++;
        if (frames != sbc || (frames != 7 && frames != 6)) bad_count++;
        if (prev_ts >= 0 && ts - prev_ts != prev_frames * 128) bad_step++;
        prev_ts = ts;
        prev_frames = frames;
    }
    EXPECT_EQ(bad_count, 0) << peer_log();
    EXPECT_EQ(bad_step, 0) << peer_log();
    EXPECT_NEAR(sevens, 2 * sixes, 3) << "7, 7, 6 per PCM buffer";

    // decoded, the sink's frames are within 1 dB of sbcenc and sbcdec at bit pool 35
    std::string out;
    ASSERT_EQ(0, e2e::run(root,
                          {SYS_PYTHON, SNR_PY, path("sent.raw"), path("media.sbc"), SBCENC_BIN, SBCDEC_BIN,
                           "35", root.path()},
                          &out))
        << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("snr daemon (-?[0-9.]+) reference (-?[0-9.]+)"))) << out;
    const double d = std::stod(m[1]), r = std::stod(m[2]);
    printf("%s packets %zu (7 frames %d, 6 frames %d)\n", out.c_str(), media.size(), sevens, sixes);
    EXPECT_NEAR(d, r, 1.0) << out;
    EXPECT_GT(r, 30.0) << out;
}

// A sink whose smallest bit pool (40) lies above the encoder's 35: the stream is configured
// with the sink's range 40..53, and before the first start the daemon reconfigures it to the
// range the encoder set-up derived (35..53), then starts and streams.
TEST_F(A2dpAir, AnEncoderBitPoolBelowTheSinksRangeIsReconfiguredBeforeTheStart) {
    sink("event -t 30000 avdtp command RECONFIGURE\nmedia-count -t 30000 20\nwait 300\n",
         {"--sbc-caps", "ffff28fa", "--media", path("media.sbc")});
    ASSERT_TRUE(framework_opens("30000",
                                "av-wait a event=open status=0 path=/data/inc_data_path timeout=30000",
                                {"av-wait a event=start status=0 timeout=30000"}));
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "440", "--seconds", "3", "--no-stdin",
                                       "--log", path("hal.log")});
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer->output() << peer_log() << tail();
    ASSERT_TRUE(fwc->wait_exit(10s, &code));
    EXPECT_EQ(0, code) << fwc->output();
    // configured with the sink's range 40..53, reconfigured to 35..53 before the START
    EXPECT_FALSE(peer_matches("SET_CONFIGURATION.*0706000021152835").empty()) << peer_log();
    auto lines = split_lines(peer_log());
    int rcfg = -1, start = -1, media = -1;
    for (int i = 0; i < (int)lines.size(); i++) {
        if (rcfg < 0 && std::regex_search(lines[i], std::regex("avdtp command RECONFIGURE.*0021152335")))
            rcfg = i;
        if (start < 0 && lines[i].find("avdtp command START") != std::string::npos) start = i;
        if (media < 0 && lines[i].find("media seq") != std::string::npos) media = i;
    }
    ASSERT_GE(rcfg, 0) << peer_log();
    EXPECT_LT(rcfg, start) << peer_log();
    EXPECT_LT(start, media) << peer_log();
    EXPECT_TRUE(root.wait_for_log("btui_av_is_need_reconfig: Is needed due to bitpool change", 1s)) << tail();
    // the encoder's 35 was raised to the configured minimum 40, inside the new range too: every
    // frame (93 bytes at bit pool 40) says so in byte 2 of its header
    std::ifstream f(path("media.sbc"), std::ios::binary);
    std::string sbc((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(sbc.size(), 20u * 93);
    EXPECT_EQ(0u, sbc.size() % 93);
    for (size_t at = 0; at + 93 <= sbc.size(); at += 93) {
        ASSERT_EQ(0x9C, (unsigned char)sbc[at]) << at;
        ASSERT_EQ(40, (unsigned char)sbc[at + 2]) << at;
    }
}

// The sink is also the hands-free unit of the phone's audio gateway. While music streams, the
// framework opens SCO to it: the stream is suspended before the voice link comes up and the
// audio HAL's PCM is drained meanwhile; once the unit drops the voice link, the stream starts
// again and music flows.
TEST_F(A2dpAir, VoiceLinkSuspendsTheStreamAndItsEndRestartsIt) {
    ASSERT_NO_FATAL_FAILURE(start_gateway());
    sink(hands_free_sink() +
             "event -t 30000 media seq 20 \n"
             "event -t 30000 avdtp command SUSPEND\n"
             "event -t 30000 sco up\n"
             "wait 1500\n"
             "sco-disconnect\n"
             "event -t 30000 avdtp command START\n"
             "event -t 30000 media seq\nevent -t 30000 media seq\nevent -t 30000 media seq\n"
             "disconnect\n",
         {}, "--a2dp-sink");
    ASSERT_TRUE(e2e::wait_until([&] { return !peer_matches("slc established").empty(); }, 30s)) << peer_log();
    ASSERT_TRUE(framework_opens(
        "60000", "av-wait a event=open status=0 timeout=30000",
        {"av-wait a event=start status=0 timeout=30000", "av-wait a event=suspend status=0 timeout=30000",
         "av-wait a event=start status=0 timeout=30000"}));
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "1000", "--no-stdin", "--on-peer-close",
                                       "reconnect", "--log", path("hal.log")});
    ASSERT_TRUE(e2e::wait_until([&] { return !peer_matches("media seq 20 ").empty(); }, 30s)) << peer_log();
    std::string out;
    e2e::Process voice(root, {FWC_BIN, "-t", "30000", "connect v", "register v SCO",
                              std::string("sco-connect v ") + kB, "sco-wait-down v"});
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer->output() << peer_log() << "\nhal:\n" << root.read_file("/hal.log") << tail();
    ASSERT_TRUE(fwc->wait_exit(20s, &code));
    EXPECT_EQ(0, code) << fwc->output();
    EXPECT_TRUE(voice.wait_exit(20s, &code));
    EXPECT_EQ(0, code) << voice.output();
    // no media between the SUSPEND and the START
    auto lines = split_lines(peer_log());
    int suspend = -1, start = -1, during = 0;
    for (int i = 0; i < (int)lines.size(); i++) {
        if (suspend < 0 && lines[i].find("avdtp command SUSPEND") != std::string::npos) suspend = i;
        if (suspend >= 0 && start < 0 && i > suspend &&
            lines[i].find("avdtp command START") != std::string::npos)
            start = i;
        if (suspend >= 0 && start < 0 && lines[i].find("media seq") != std::string::npos) during++;
    }
    ASSERT_GE(suspend, 0);
    ASSERT_GT(start, suspend);
    EXPECT_EQ(0, during) << peer_log();
    // the HAL's PCM went to the drain while the voice link held the audio path
    // (the start after the call comes from the AV module's own SCO tracking or from the
    // encoder task clearing the drain, whichever is first)
    EXPECT_TRUE(root.wait_for_log("Timer-tick: Suspended", 1s)) << tail();
    EXPECT_TRUE(root.wait_for_log("btui_drain_socket", 1s)) << tail();
}

// The phone's controller gives its ACL credits back late for a while: the media packets pile
// up, and each time the queue is full the encoder makes room by freeing the three oldest
// queued packets before it queues more; the sink's stream stays in sequence (time stamps count
// the packets sent) and goes on once the credits are back.
TEST_F(A2dpAir, SlowCreditsDropTheOldestQueuedPackets) {
    sink("event -t 30000 media seq 20 \nmedia-count -t 30000 200\nwait 300\n", {});
    ASSERT_TRUE(framework_opens("30000", "av-wait a event=open status=0 timeout=30000",
                                {"av-wait a event=start status=0 timeout=30000"}));
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "1000", "--no-stdin", "--log",
                                       path("hal.log")});
    ASSERT_TRUE(e2e::wait_until([&] { return !peer_matches("media seq 20 ").empty(); }, 30s)) << peer_log();
    std::string out;
    e2e::run(root, {EMU_BIN, "ctl", path("emu.ctl"), "0:slow-credits", "400", "40"}, &out);
    ASSERT_EQ(0u, out.find("ok")) << out;
    ASSERT_TRUE(root.wait_for_log("Congested: making space for new data", 20s)) << tail();
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer_log() << tail();
    // each time: the queue's count after the next packet is at least two below its count before
    int drops = 0, last = -1;
    bool congested = false;
    for (const auto& l : root.log_lines_with("")) {
        if (l.find("Congested: making space for new data") != std::string::npos) {
            congested = true;
            drops++;
            continue;
        }
        const size_t at = l.find("que-count = ");
        if (at == std::string::npos) continue;
        const int n = atoi(l.c_str() + at + 12);
        if (congested) {
            EXPECT_LE(n, last - 2) << l;
        }
        congested = false;
        last = n;
    }
    EXPECT_GE(drops, 1);
    std::regex re("media seq (\\d+) ts (\\d+) .* frames (\\d+)");
    long prev_seq = -1, prev_ts = 0, prev_frames = 0;
    for (const auto& l : peer_matches("media seq \\d+ ts")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(l, m, re)) << l;
        const long seq = std::stol(m[1]), ts = std::stol(m[2]), frames = std::stol(m[3]);
        if (prev_seq >= 0) {
            EXPECT_EQ(prev_seq + 1, seq) << l;
            EXPECT_EQ(prev_frames * 128, ts - prev_ts) << l;
        }
        prev_seq = seq;
        prev_ts = ts;
        prev_frames = frames;
    }
}

// the seam's record of the keyboard: {clock ns, what}
std::vector<std::pair<unsigned long long, std::string>> keyboard(e2e::TempRoot& root) {
    std::vector<std::pair<unsigned long long, std::string>> v;
    for (auto& l : split_lines(root.read_file("/dev/uinput.rec"))) {
        size_t sp = l.find(' ');
        if (sp == std::string::npos) continue;
        v.push_back({std::stoull(l.substr(0, sp)), l.substr(sp + 1)});
    }
    return v;
}

TEST_F(A2dpAir, RemoteControlKeysBecomeKeyboardEvents) {
    std::string s = std::string("sdp ") + kA + " 0x1200\nauth\navrcp-connect " + kA + "\n";
    // past the 3 s in which a remote control alone waits for A2DP (this peer has none)
    s += "wait 3800\n";
    s += "avrcp-pass 0x44 press 0x09\navrcp-pass 0x44 release 0x09\n";
    s += "avrcp-pass 0x45 press 0x09\navrcp-pass 0x45 release 0x09\n";
    s += "avrcp-pass 0x40 press 0x08\n";  // power: not implemented, no key
    s += "avrcp-pass 0x01 press 0x09\n";  // up: accepted, but no key of the keyboard
    s += "wait 300\ndisconnect\n";
    sink(s, {}, "--avrcp-ct");
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer->output() << peer_log() << tail();
    ASSERT_TRUE(e2e::wait_until(
        [&] { return !keyboard(root).empty() && keyboard(root).back().second == "destroy"; }, 20s))
        << root.read_file("/dev/uinput.rec") << tail();
    auto rec = keyboard(root);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.front().second, "create bus=5 name=AVRCP");
    std::vector<std::pair<unsigned long long, std::string>> keys;
    for (auto& r : rec)
        if (r.second.rfind("event 1 ", 0) == 0) keys.push_back(r);
    std::vector<std::string> names;
    for (auto& k : keys) names.push_back(k.second);
    // PLAY: down and up 30 ms apart on the press, the peer's release dropped; STOP as sent
    EXPECT_EQ(names,
              (std::vector<std::string>{"event 1 200 1", "event 1 200 0", "event 1 166 1", "event 1 166 0"}))
        << root.read_file("/dev/uinput.rec");
    if (keys.size() >= 2) {
        const double gap = (double)(keys[1].first - keys[0].first) / 1e6;
        EXPECT_GE(gap, 30.0);
        EXPECT_LT(gap, 250.0);
    }
    // the daemon tried A2DP to the peer that came with remote control alone
    EXPECT_TRUE(root.wait_for_log("Initiating AV Open for existing RC_Open", 1s)) << tail();
}

// a control line to the audio HAL stand-in over its control socket
void hal_ctl(e2e::TempRoot& root, const std::string& line) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = root.file("/hal.ctl");
    memcpy(a.sun_path, p.c_str(), p.size() + 1);
    ASSERT_TRUE(e2e::wait_until([&] { return root.exists("/hal.ctl"); }, 5s));
    ASSERT_EQ(0, connect(s, (sockaddr*)&a, sizeof a));
    std::string l = line + "\n";
    ASSERT_EQ((ssize_t)l.size(), write(s, l.data(), l.size()));
    char buf[256];
    e2e::wait_until([&] { return recv(s, buf, sizeof buf, MSG_DONTWAIT) > 0; }, 2s);
    close(s);
}

TEST_F(A2dpAir, TheHalClosingSuspendsTheStreamAndItsReturnRestartsIt) {
    sink(
        "event -t 30000 media seq 20 \nevent -t 30000 avdtp command SUSPEND\nevent -t 30000 avdtp command "
        "START\n"
        "media-count -t 30000 60\n",
        {});
    ASSERT_TRUE(framework_opens(
        "30000", "av-wait a event=open status=0 timeout=30000",
        {"av-wait a event=start status=0 timeout=30000", "av-wait a event=suspend status=0 timeout=30000",
         "av-wait a event=start status=0 timeout=30000"}));
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "1000", "--no-stdin", "--control",
                                       "/hal.ctl", "--log", path("hal.log")});
    ASSERT_TRUE(e2e::wait_until([&] { return !peer_matches("media seq 20 ").empty(); }, 30s)) << peer_log();
    hal_ctl(root, "close");
    ASSERT_TRUE(
        e2e::wait_until([&] { return fwc->output().find("event=suspend") != std::string::npos; }, 20s))
        << fwc->output() << tail();
    const size_t before = peer_matches("media seq").size();
    hal_ctl(root, "connect");
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    EXPECT_EQ(0, code) << peer_log() << "\nhal:\n" << root.read_file("/hal.log") << tail();
    EXPECT_GT(peer_matches("media seq").size(), before);
    ASSERT_TRUE(fwc->wait_exit(20s, &code));
    EXPECT_EQ(0, code) << fwc->output();
}

// the time of day of a daemon log line ("MM-DD HH:MM:SS.mmm ...") in ms
long log_ms(const std::string& l) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (sscanf(l.c_str(), "%*d-%*d %d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
    return ((h * 60L + m) * 60L + sec) * 1000L + ms;
}

// the index of the first daemon log line from `from` on that contains text, or -1
int log_find(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    for (int i = from; i < (int)lines.size(); i++)
        if (lines[i].find(text) != std::string::npos) return i;
    return -1;
}

// The framework asks for a start while a voice call holds the audio path: the AV module
// refuses it (start event status 1) and the sink sees neither a START nor media, during
// the call or after it.
TEST_F(A2dpAir, AStartWithTheVoiceLinkUpFailsAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(start_gateway());
    sink(hands_free_sink() +
             "event -t 30000 sco up\n"
             "event -t 30000 avdtp media channel open\n"
             "event -t 30000 sco down\n"
             "wait 500\n"
             "disconnect\n",
         {});
    ASSERT_TRUE(e2e::wait_until([&] { return !peer_matches("slc established").empty(); }, 30s)) << peer_log();
    fwc = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{FWC_BIN, "-t", "60000", "connect v", "register v SCO",
                                       std::string("sco-connect v ") + kB, "connect a", "register a DTUN",
                                       std::string("av-open a ") + kB,
                                       "av-wait a event=open status=0 timeout=30000", "av-start a",
                                       "sleep 500", "sco-disconnect v"});
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer->output() << peer_log() << fwc->output() << tail();
    ASSERT_TRUE(fwc->wait_exit(20s, &code));
    EXPECT_EQ(0, code) << fwc->output();
    // refused by the AV module while the voice link was up
    const auto lines = root.log_lines();
    const int up = log_find(lines, "SCO LINK IS CHANNEL UP");
    const int failed = log_find(lines, "BTAPP_AvHandleEvents(BTA_AV_START_EVT) status: 1 suspending: 0");
    ASSERT_GE(up, 0) << tail();
    ASSERT_GT(failed, up) << tail();
    EXPECT_GT(log_find(lines, "SCO LINK IS CHANNEL DOWN", up), failed) << tail();
    EXPECT_EQ(-1, log_find(lines, "BTAPP_AvHandleEvents(BTA_AV_START_EVT) status: 0")) << tail();
    // nothing reached the sink: no START, no media
    EXPECT_TRUE(peer_matches("avdtp command START").empty()) << peer_log();
    EXPECT_TRUE(peer_matches("media seq").empty()) << peer_log();
    EXPECT_EQ(std::string::npos, fwc->output().find("event=start")) << fwc->output();
}

// The stream is open and idle when the audio HAL connects, right after the gateway reported
// its voice path down. After the end of a call the daemon waits 500 ms before it starts the
// stream; after a mere service level connection of the gateway (no call) it starts at once.
class A2dpAirHalAfterVoice : public A2dpAir, public ::testing::WithParamInterface<bool> {};

TEST_P(A2dpAirHalAfterVoice, AHalBackWithin500msOfACallsEndWaits500ms) {
    const bool call = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_gateway());
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "1000", "--no-stdin", "--start-closed",
                                       "--control", "/hal.ctl", "--log", path("hal.log")});
    const std::string media = "event -t 30000 avdtp command START\nevent -t 30000 media seq 10 \nwait 300\n";
    std::vector<std::string> argv = {FWC_BIN,
                                     "-t",
                                     "60000",
                                     "connect a",
                                     "register a DTUN",
                                     std::string("av-open a ") + kB,
                                     "av-wait a event=open status=0 timeout=30000"};
    if (call) {
        sink(hands_free_sink() + "event -t 30000 sco up\nevent -t 30000 sco down\n" + media + "disconnect\n",
             {});
        ASSERT_TRUE(e2e::wait_until([&] { return !peer_matches("slc established").empty(); }, 30s))
            << peer_log();
        for (const char* step : {"connect v", "register v SCO"}) argv.push_back(step);
        argv.push_back(std::string("sco-connect v ") + kB);
        for (const char* step : {"sleep 300", "sco-disconnect v"}) argv.push_back(step);
    } else {
        // the hands-free unit connects only once the framework was told of the open (2 s
        // after the stream opened)
        sink(std::string("sdp ") + kA +
                 " 0x1200\nauth\nevent -t 30000 avdtp media channel open\nwait 5000\n" + "connect " + kA +
                 " 0x111f\nslc\n" + media + "disconnect\n",
             {});
    }
    argv.push_back("av-wait a event=start status=0 timeout=30000");
    fwc = std::make_unique<e2e::Process>(root, argv);
    ASSERT_TRUE(
        e2e::wait_until([&] { return fwc->output().find("event=open status=0") != std::string::npos; }, 30s))
        << fwc->output() << tail();
    // the HAL comes back as soon as the voice path is reported down after the open (and,
    // for a call, after it was up)
    int down = -1;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            const auto lines = root.log_lines();
            const int told = log_find(lines, "btapp_av_connect_notify_tmr: notify av state open");
            const int up = told < 0 || !call ? told : log_find(lines, "SCO LINK IS CHANNEL UP", told);
            down = up < 0 ? -1 : log_find(lines, "SCO LINK IS CHANNEL DOWN", up);
            return down >= 0;
        },
        30s))
        << peer_log() << tail();
    hal_ctl(root, "connect");
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer->output() << peer_log() << "\nhal:\n" << root.read_file("/hal.log") << tail();
    ASSERT_TRUE(fwc->wait_exit(20s, &code));
    EXPECT_EQ(0, code) << fwc->output();

    const auto lines = root.log_lines();
    const int accepted = log_find(lines, "SBC_ENCODE_TASK: incoming socket connection !", down);
    ASSERT_GT(accepted, down) << tail();
    const int start = log_find(lines, "### AV START ###", accepted);
    ASSERT_GT(start, accepted) << tail();
    // the case holds only when the HAL was back within the 500 ms
    const long back = log_ms(lines[accepted]) - log_ms(lines[down]);
    ASSERT_LT(back, 500) << lines[down] << "\n" << lines[accepted];
    const int delayed = log_find(lines, "SCO closed recently. Delay AV start", accepted);
    const long wait = log_ms(lines[start]) - log_ms(lines[accepted]);
    if (call) {
        ASSERT_GT(delayed, accepted) << tail();
        EXPECT_LT(delayed, start);
        EXPECT_GE(wait, 500) << lines[accepted] << "\n" << lines[start];
        EXPECT_LT(wait, 2000) << lines[accepted] << "\n" << lines[start];
    } else {
        EXPECT_EQ(-1, delayed) << tail();
        EXPECT_LT(wait, 400) << lines[accepted] << "\n" << lines[start];
    }
    EXPECT_FALSE(peer_matches("media seq 10 ").empty()) << peer_log();
}

INSTANTIATE_TEST_SUITE_P(Before, A2dpAirHalAfterVoice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "CallEnded" : "ServiceConnection";
                         });

// The audio HAL stalls (connected, writing nothing): the reader finds nothing period after
// period and nothing reaches the sink; once the HAL writes again, so does the daemon.
TEST_F(A2dpAir, AStalledHalSendsNothing) {
    sink("event -t 30000 media seq 20 \nevent -t 30000 media seq 80 \nwait 300\n", {});
    ASSERT_TRUE(framework_opens("30000", "av-wait a event=open status=0 timeout=30000",
                                {"av-wait a event=start status=0 timeout=30000"}));
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "1000", "--no-stdin", "--control",
                                       "/hal.ctl", "--log", path("hal.log")});
    ASSERT_TRUE(e2e::wait_until([&] { return !peer_matches("media seq 20 ").empty(); }, 30s)) << peer_log();
    const size_t before = root.log_lines_with("underrun").size();
    hal_ctl(root, "stall");
    // from the second empty period on, nothing more comes to the sink for six periods
    ASSERT_TRUE(e2e::wait_until([&] { return root.log_lines_with("underrun").size() >= before + 2; }, 10s))
        << tail();
    const size_t stalled = peer_matches("media seq \\d+ ts").size();
    ASSERT_TRUE(e2e::wait_until([&] { return root.log_lines_with("underrun").size() >= before + 8; }, 10s))
        << tail();
    EXPECT_EQ(stalled, peer_matches("media seq \\d+ ts").size()) << peer_log();
    hal_ctl(root, "resume");
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    EXPECT_EQ(0, code) << peer_log() << "\nhal:\n" << root.read_file("/hal.log") << tail();
    EXPECT_GT(peer_matches("media seq \\d+ ts").size(), stalled);
}

// The sink suspends the stream itself; the audio HAL, whose socket the daemon then closes,
// comes back at once. Only a headset whose chip is LMP 3, manufacturer 10, sub-version
// 0x07A6 (or 0x11B7) is started again by that.
class A2dpAirHeadsetSuspend : public A2dpAir, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        if (GetParam())
            sink_chip = {"--lmp-version", "3", "--manufacturer", "10", "--lmp-subversion", "0x07A6"};
        A2dpAir::SetUp();
    }
};

TEST_P(A2dpAirHeadsetSuspend, RestartsOnlyTheHeadsetsThatNeedIt) {
    const bool restart = GetParam();
    std::string script = "event -t 30000 media seq 20 \navdtp SUSPEND 04 accept\n";
    // (the sink keeps its own end point streaming after the SUSPEND it sent, so it refuses
    // the daemon's START; what counts here is that the daemon asks for it)
    script += restart ? "event -t 15000 avdtp command START\nwait 300\n" : "wait 3000\n";
    sink(script, {});
    ASSERT_TRUE(framework_opens("30000", "av-wait a event=open status=0 timeout=30000",
                                {"av-wait a event=suspend timeout=30000"}));
    hal = std::make_unique<e2e::Process>(
        root, std::vector<std::string>{PYTHON_BIN, HAL_PY, "--tone", "1000", "--no-stdin", "--on-peer-close",
                                       "reconnect", "--log", path("hal.log")});
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
    ASSERT_EQ(0, code) << peer_log() << tail();
    EXPECT_TRUE(fwc->wait_exit(20s, &code));
    EXPECT_EQ(0, code) << fwc->output();
    // the daemon's own START after the sink's SUSPEND
    const auto starts = peer_matches("avdtp command START");
    if (restart) {
        EXPECT_GE(starts.size(), 2u) << peer_log();
    } else {
        EXPECT_EQ(starts.size(), 1u) << peer_log();
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, A2dpAirHeadsetSuspend, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Csr07A6" : "Other";
                         });

}  // namespace

namespace {

// With a framework that answers the device manager's prompts (pairing confirmation, service
// authorization); the device manager hands its prompts to the core only once a framework
// has called one of its methods, so it sets the scan mode first.
class A2dpAirAnswering : public A2dpAir {
  protected:
    // starts the framework, which then takes the steps `then`
    void answering_framework(const std::vector<std::string>& then) {
        std::vector<std::string> argv = {FWC_BIN,
                                         "-t",
                                         "30000",
                                         "connect a",
                                         "register a DTUN",
                                         "dm-auto a authorize always",
                                         "dm-auto a confirm accept",
                                         "dm-mode a connectable"};
        argv.insert(argv.end(), then.begin(), then.end());
        fwc = std::make_unique<e2e::Process>(root, argv);
        ASSERT_TRUE(
            e2e::wait_until([&] { return fwc->output().find("call 12 SET_MODE") != std::string::npos; }, 10s))
            << fwc->output();
    }
    // runs the sink's script; both it and the framework must pass
    void sink_passes(const std::string& script) {
        sink(script, {});
        int code = -1;
        ASSERT_TRUE(peer->wait_exit(60s, &code)) << peer_log();
        ASSERT_EQ(0, code) << peer_log() << fwc->output() << tail();
        ASSERT_TRUE(fwc->wait_exit(20s, &code));
        ASSERT_EQ(0, code) << fwc->output();
    }
};

// The sink pairs and opens AVDTP signalling itself: its channel is authorized by the
// framework (the A2DP service), and the daemon, told of a signalling link with no stream,
// opens the stream on it: discovery, configuration and OPEN come from the daemon.
TEST_F(A2dpAirAnswering, APeerOpeningSignallingFirstIsAuthorizedAndGetsTheStream) {
    ASSERT_NO_FATAL_FAILURE(answering_framework(
        {"dm-wait a AUTHORIZE_REQ timeout=30000", "av-wait a event=open status=0 timeout=30000"}));
    ASSERT_NO_FATAL_FAILURE(sink_passes(std::string("sdp ") + kA + " 0x1200\nauth\navdtp-connect " + kA +
                                        "\nevent -t 20000 avdtp command OPEN\nevent -t 10000 avdtp media "
                                        "channel open\nwait 300\n"));
    // the framework authorized the A2DP service (its id 18) for the sink
    EXPECT_NE(std::string::npos, fwc->output().find("auto dm-authorize 00:11:22:00:00:0B 18 always"))
        << fwc->output();
    // the daemon, not the peer, discovered and configured the stream
    EXPECT_FALSE(peer_matches("avdtp command DISCOVER").empty()) << peer_log();
    EXPECT_FALSE(peer_matches("avdtp command SET_CONFIGURATION.*0706000021150235").empty()) << peer_log();
    // after the 2 s in which the peer could still have configured a stream itself
    auto sig = peer_times("avdtp signalling channel open"), disc = peer_times("avdtp command DISCOVER");
    ASSERT_EQ(1u, sig.size()) << peer_log();
    ASSERT_FALSE(disc.empty()) << peer_log();
    EXPECT_GE(disc[0] - sig[0], 1000.0) << peer_log();
    EXPECT_LT(disc[0] - sig[0], 4000.0) << peer_log();
}

// A sink that refuses the daemon's SET_CONFIGURATION: the open fails, the daemon closes the
// signalling channel (no stream bound to it, none half-open) and tells the framework that
// the open failed; the sink's next signalling channel is served again from the start.
TEST_F(A2dpAirAnswering, ASinkRefusingTheConfigurationIsLetGoAndServedAgainOnItsNextConnection) {
    ASSERT_NO_FATAL_FAILURE(answering_framework({"av-wait a event=open status=0 timeout=30000"}));
    std::string s = "avdtp-answer SET_CONFIGURATION reject 0729\n";
    s += std::string("sdp ") + kA + " 0x1200\nauth\navdtp-connect " + kA + "\n";
    s += "event -t 20000 avdtp command SET_CONFIGURATION\nevent -t 10000 avdtp signalling channel closed\n";
    s += std::string("avdtp-connect ") + kA + "\nevent -t 20000 avdtp command OPEN\n";
    s += "event -t 10000 avdtp media channel open\nwait 300\n";
    ASSERT_NO_FATAL_FAILURE(sink_passes(s));
    auto cfg = peer_times("avdtp command SET_CONFIGURATION label");
    ASSERT_EQ(2u, cfg.size()) << peer_log();
    EXPECT_EQ(1u, peer_matches("avdtp answer SET_CONFIGURATION reject 0729").size()) << peer_log();
    // the framework heard of the failed open (connection failed) and of the second one
    const std::string out = fwc->output();
    EXPECT_NE(std::string::npos, out.find("event=open status=3")) << out;
    EXPECT_NE(std::string::npos, out.find("event=open status=0 path=\"/data/inc_data_path\"")) << out;
}

// Both sides at once: the framework opens A2DP to the sink while the sink, as soon as the
// daemon's service search reaches it, opens AVDTP signalling itself. The daemon's open
// waits out the 2 s in which the peer may configure a stream, then runs on the sink's
// channel: one signalling channel, one configuration, one stream, one open told.
TEST_F(A2dpAirAnswering, BothSidesConnectingAtOnceEndWithOneStream) {
    ASSERT_NO_FATAL_FAILURE(answering_framework(
        {"dm-wait a SSP_CFM_REQ timeout=20000", "sleep 300", std::string("av-open a ") + kB,
         "av-wait a event=open status=0 timeout=30000", "sleep 300"}));
    std::string s = std::string("sdp ") + kA + " 0x1200\nauth\n";
    s += "event -t 20000 l2cap connect psm 0x0001 cid \\S+ from\n";
    s += std::string("avdtp-connect ") + kA + "\n";
    s += "event -t 20000 avdtp command OPEN\nevent -t 10000 avdtp media channel open\nwait 500\n";
    ASSERT_NO_FATAL_FAILURE(sink_passes(s));
    EXPECT_EQ(1u, peer_matches("^ *[0-9.]+ avdtp signalling channel open$").size()) << peer_log();
    EXPECT_EQ(1u, peer_matches("avdtp command SET_CONFIGURATION label").size()) << peer_log();
    EXPECT_EQ(1u, peer_matches("avdtp command OPEN label").size()) << peer_log();
    EXPECT_EQ(1u, peer_matches("^ *[0-9.]+ avdtp media channel open$").size()) << peer_log();
    const std::string out = fwc->output();
    EXPECT_EQ(std::string::npos, out.find("event=open status=3")) << out;
    // the sink's channel was reported pending (left alone: this side opens) and the
    // framework's open went on only when the 2 s window closed
    EXPECT_TRUE(root.wait_for_log("btui_av_callback 16", 1s)) << tail();
    EXPECT_TRUE(root.wait_for_log("bta_av_acp_sig_timer_cback, coll_mask", 1s)) << tail();
    auto sig = peer_times("avdtp signalling channel open"), disc = peer_times("avdtp command DISCOVER");
    ASSERT_FALSE(sig.empty());
    ASSERT_FALSE(disc.empty()) << peer_log();
    EXPECT_GE(disc[0] - sig[0], 1000.0) << peer_log();
}

}  // namespace
