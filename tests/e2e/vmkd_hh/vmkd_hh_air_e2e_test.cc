// The HID host end to end: the keyboard peer behind daemon B (its record in B's SDP database,
// its control and interrupt channels on B's GAP bridges to the peer's two loopback ports, B's
// own HID host off) opened from A's framework. A reports the open and the peer's descriptor,
// hands that descriptor to its kernel HID bridge, and the bridge records the keys of
// "Hello, World" as tshark's HID decode of the peer's capture gives them; an output report
// from A's framework reaches the peer byte for byte, so do the protocol and report requests,
// and A's close takes both channels down. A record whose subclass names no device type the
// host takes ends the open in "type of device unsupported".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

const char* const kBUpper = "00:11:22:00:00:0B";

// the codes of <linux/input-event-codes.h>, by name
std::map<std::string, int> input_codes() {
    std::map<std::string, int> m;
    std::ifstream f("/usr/include/linux/input-event-codes.h");
    std::regex def("^#define\\s+(KEY_\\w+)\\s+(\\d+)");
    std::smatch s;
    for (std::string l; std::getline(f, l);)
        if (std::regex_search(l, s, def)) m[s[1]] = std::stoi(s[2]);
    return m;
}

// the key name of a keyboard usage (HID usage tables, keyboard page) for the keys the peer
// types; "" for others
std::string usage_key(int u) {
    if (u >= 0x04 && u <= 0x1D) return std::string("KEY_") + (char)('A' + u - 0x04);
    if (u >= 0x1E && u <= 0x26) return std::string("KEY_") + (char)('1' + u - 0x1E);
    static const std::map<int, std::string> other = {
        {0x27, "KEY_0"},        {0x28, "KEY_ENTER"},    {0x2B, "KEY_TAB"},       {0x2C, "KEY_SPACE"},
        {0x36, "KEY_COMMA"},    {0x37, "KEY_DOT"},      {0xE0, "KEY_LEFTCTRL"},  {0xE1, "KEY_LEFTSHIFT"},
        {0xE2, "KEY_LEFTALT"},  {0xE3, "KEY_LEFTMETA"}, {0xE4, "KEY_RIGHTCTRL"}, {0xE5, "KEY_RIGHTSHIFT"},
        {0xE6, "KEY_RIGHTALT"}, {0xE7, "KEY_RIGHTMETA"}};
    auto it = other.find(u);
    return it == other.end() ? "" : it->second;
}

// the text a usage types, shifted or not (letters, space and the comma are what it takes)
char usage_char(int u, bool shift) {
    if (u >= 0x04 && u <= 0x1D) return (char)((shift ? 'A' : 'a') + u - 0x04);
    if (u == 0x2C) return ' ';
    if (u == 0x36) return shift ? '<' : ',';
    return '?';
}

// One input report as tshark's HID decode of the capture has it: its report bytes (the
// protocol code first, as the host writes them to the bridge) and the usages held down.
struct Decoded {
    std::string hex;
    std::set<int> usages;
    bool shift = false;
    int key1 = 0;
};

std::vector<Decoded> tshark_reports(const std::string& pcap, std::string* raw) {
    static const char* mods[8] = {"left_ctrl",  "left_shift",  "left_alt",  "left_gui",
                                  "right_ctrl", "right_shift", "right_alt", "right_gui"};
    std::string cmd = "tshark -r '" + pcap +
                      "' -Y 'bthid.transaction_type == 0x0a && bthid.parameter.report_type == 1' -T fields "
                      "-E separator=, -e bthid.data.protocol_code -e usbhid.boot_report.keyboard.reserved";
    for (auto* m : mods) cmd += std::string(" -e usbhid.boot_report.keyboard.modifier.") + m;
    for (int k = 1; k <= 6; k++) cmd += " -e usbhid.boot_report.keyboard.keycode_" + std::to_string(k);
    *raw = sh(cmd + " 2>/dev/null");
    std::vector<Decoded> out;
    std::istringstream in(*raw);
    for (std::string l; std::getline(in, l);) {
        std::vector<std::string> f;
        std::istringstream fs(l);
        for (std::string v; std::getline(fs, v, ',');) f.push_back(v);
        if (f.size() != 16) continue;
        Decoded d;
        int modbyte = 0;
        for (int b = 0; b < 8; b++)
            if (f[2 + b] == "1" || f[2 + b] == "True") {
                modbyte |= 1 << b;
                d.usages.insert(0xE0 + b);
            }
        d.shift = (modbyte & 0x22) != 0;
        char h[32];
        snprintf(h, sizeof h, "%02x%02x%02x", (unsigned)std::stoi(f[0], nullptr, 0) & 0xFF,
                 (unsigned)modbyte & 0xFF, (unsigned)std::stoi(f[1], nullptr, 0) & 0xFF);
        d.hex = h;
        for (int k = 0; k < 6; k++) {
            int u = std::stoi(f[10 + k], nullptr, 0);
            snprintf(h, sizeof h, "%02x", (unsigned)u & 0xFF);
            d.hex += h;
            if (u) d.usages.insert(u);
            if (k == 0) d.key1 = u;
        }
        out.push_back(d);
    }
    return out;
}

// A's bridge record, "<ns> what dev rest..." lines without their time
std::vector<std::string> bridge_lines(const e2e::TempRoot& root, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream in(root.read_file("/dev/bthid.rec"));
    for (std::string l; std::getline(in, l);) {
        auto sp = l.find(' ');
        if (sp != std::string::npos && l.compare(sp + 1, what.size() + 1, what + " ") == 0)
            out.push_back(l.substr(sp + 1));
    }
    return out;
}

// the report descriptor in the peer's record words (attribute 0x0206: a sequence of one
// sequence of the class 0x22 and the descriptor as a text string)
std::string record_descriptor(const std::string& words) {
    std::smatch m;
    if (!std::regex_search(words, m,
                           std::regex("0x0206=35[0-9a-f]{2}35[0-9a-f]{2}082225([0-9a-f]{2})([0-9a-f]+)")))
        return "";
    size_t n = std::stoul(m[1].str(), nullptr, 16);
    return m[2].str().substr(0, 2 * n);
}

class HhKeyboardAir : public TwoDaemonsOnAir {
  protected:
    std::unique_ptr<e2e::Process> peer;
    int peer_in = -1;  // the peer's standard input, a FIFO
    std::string capture;

    ~HhKeyboardAir() override {
        if (peer_in >= 0) close(peer_in);
    }
    bool peer_said(const std::string& what, std::chrono::milliseconds limit = 30s) {
        return wait_until([&] { return peer->output().find(what) != std::string::npos; }, limit);
    }
    void peer_cmd(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ((ssize_t)l.size(), write(peer_in, l.data(), l.size()));
    }
    // one request of B's framework and the signal that answers it
    int b_dm(const std::string& step, const std::string& answer, std::string* out) {
        return e2e::run(
            b.root, {FWC_BIN, "-t", "10000", "connect dm", "register dm DTUN", step, "dm-wait dm " + answer},
            out, {}, 20s);
    }
    // the record's words on B's framework; its SDP handle
    std::string add_record(const std::vector<std::string>& sdp_args) {
        std::vector<std::string> argv = {"/usr/bin/python3", HID_PEER, "sdp"};
        argv.insert(argv.end(), sdp_args.begin(), sdp_args.end());
        std::string all;
        EXPECT_EQ(0, e2e::run(b.root, argv, &all));
        // a record of B's database holds 13 attributes, its handle one of them: the peer's,
        // less those the host only stores or never reads (language base, release, parser
        // version, timeouts, ...)
        static const std::set<std::string> kept = {"0x0001", "0x0004", "0x0005", "0x0009",
                                                   "0x000D", "0x0100", "0x0202", "0x0203",
                                                   "0x0204", "0x0205", "0x0206", "0x020E"};
        std::string words;
        std::istringstream in(all);
        for (std::string w; in >> w;)
            if (kept.count(w.substr(0, w.find('=')))) words += (words.empty() ? "" : " ") + w;
        std::string out;
        EXPECT_EQ(0, b_dm("dm-sdp-add dm " + words, "ADD_SDP_RECORD", &out)) << out;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex("ADD_SDP_RECORD\\S* handle=(\\S+)"))) << out;
        last_words = words;
        return m.empty() ? "" : m[1].str();
    }
    std::string last_words;

    // A's framework: the HID host enabled (first time only), then the steps
    int a_hh(const std::vector<std::string>& steps, std::string* out, bool enable) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "30000", "connect h", "register h HH"};
        if (enable) {
            argv.push_back("hh-enable h");
            argv.push_back("hh-wait h ENABLE_EVT status=0");
        }
        argv.insert(argv.end(), steps.begin(), steps.end());
        return e2e::run(a.root, argv, out, {}, 60s);
    }

    // the keyboard peer listening beside B, with B's two bridges on its ports
    void start_peer() {
        const std::string fifo = b.root.path() + "/peer.in";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        peer_in = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // no wait for the reader
        ASSERT_GE(peer_in, 0);
        capture = b.root.path() + "/hid.pcap";
        peer = std::make_unique<e2e::Process>(
            b.root, std::vector<std::string>{"/bin/sh", "-c",
                                             std::string("exec /usr/bin/python3 -u ") + HID_PEER +
                                                 " run --listen --stdin --capture '" + capture + "' < '" +
                                                 fifo + "'"});
        ASSERT_TRUE(peer_said("listening control ", 10s)) << peer->output();
        std::smatch m;
        std::string o = peer->output();
        ASSERT_TRUE(std::regex_search(o, m, std::regex("listening control (\\d+) interrupt (\\d+)\n"))) << o;
        b.send("gap-bridge 0x11 any tcp:" + m[1].str());
        b.send("gap-bridge 0x13 any tcp:" + m[2].str());
        ASSERT_TRUE(b.wait_lines("vmkd-test: gap-bridge -> 1", 2)) << b.proc->output();
    }
};

TEST_F(HhKeyboardAir, KeyboardTypesIntoA) {
    ASSERT_EQ(0, system("command -v tshark >/dev/null"))
        << "tshark not on the PATH (scripts/setup installs it)";
    a.root.write_file("/dev/bthid", "");
    a.root.write_file("/dev/bthid.sim", "kind bthid\n");
    a.root.set_prop("service.qntr.bt.activation", "1");  // A's profiles, the HID host's among them
    start("672:64:8:1");
    ASSERT_TRUE(a.root.wait_for_log("registered subsystem HH", 30s)) << a.proc->output();
    for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
    std::string out;

    // a record of subclass 0: the host finds no device type for it and opens nothing
    std::string odd = add_record({"--subclass", "0x00"});
    ASSERT_TRUE(!odd.empty() && std::stoul(odd, nullptr, 0) != 0) << odd;
    EXPECT_EQ(0, a_hh({std::string("hh-open h ") + kBUpper + " 0x2540",
                       std::string("hh-wait h OPEN_EVT addr=") + kBUpper + " status=10"},
                      &out, true))
        << out << a.proc->output();
    EXPECT_EQ(std::string::npos, a.proc->output().find("BTA-CO_HH: bta_hh_co_open")) << a.proc->output();
    std::string rm;
    ASSERT_EQ(0, b_dm("dm-sdp-remove dm " + odd, "REMOVE_SDP_RECORD", &rm)) << rm;

    // the keyboard
    std::string kbd = add_record({});
    ASSERT_TRUE(!kbd.empty() && std::stoul(kbd, nullptr, 0) != 0) << kbd;
    const std::string dscp = record_descriptor(last_words);
    ASSERT_FALSE(dscp.empty()) << last_words;
    const std::string dlen = std::to_string(dscp.size() / 2);
    ASSERT_NO_FATAL_FAILURE(start_peer());
    EXPECT_EQ(0, a_hh({std::string("hh-open h ") + kBUpper + " 0x2540",
                       std::string("hh-wait h OPEN_EVT addr=") + kBUpper + " status=0",
                       std::string("hh-wait h HID_INFO_EVT addr=") + kBUpper +
                           " sub_class=0x40 dscp_len=" + dlen + " dscp=" + dscp},
                      &out, false))
        << out << a.proc->output() << b.proc->output() << peer->output();
    ASSERT_TRUE(peer_said("interrupt connected")) << peer->output();
    // the bridge has the descriptor the information event carried
    ASSERT_TRUE(wait_until([&] { return !bridge_lines(a.root, "descriptor").empty(); }, 10s))
        << a.root.read_file("/dev/bthid.rec");
    EXPECT_EQ(std::vector<std::string>{"descriptor 1 " + dlen + " " + dscp},
              bridge_lines(a.root, "descriptor"));

    peer_cmd("type Hello, World");
    ASSERT_TRUE(peer_said("typed 12 characters")) << peer->output();
    // 24 reports, each with its events and a SYN_REPORT
    ASSERT_TRUE(wait_until([&] { return bridge_lines(a.root, "report").size() >= 24; }, 20s))
        << a.root.read_file("/dev/bthid.rec") << a.proc->output();

    // an output report from A's framework
    EXPECT_EQ(0, a_hh({std::string("hh-set-report h ") + kBUpper + " 2 0a0b"}, &out, false)) << out;
    EXPECT_TRUE(peer_said("report control SET_REPORT type=output len=2 data=0a0b")) << peer->output();
    // the other transactions, one at a time: what reaches the peer, and A's answer
    struct Transaction {
        std::string step, at_peer, at_a;
    };
    const std::string bda = std::string(" ") + kBUpper;
    for (const Transaction& t : std::vector<Transaction>{
             {"hh-set-proto h" + bda + " boot", "rx control SET_PROTOCOL boot",
              "BTA_HH_SET_PROTO_EVT: status = 0"},
             {"hh-get-proto h" + bda, "rx control GET_PROTOCOL",
              "BTA_HH_GET_PROTO_EVT: status = 0, handle = 0, mode = Boot Mode"},
             {"hh-get-report h" + bda + " 1 1 5", "rx control GET_REPORT type=input size data=010500",
              "BTA_HH_GET_RPT_EVT: status = 0"},
             {"hh-get-report h" + bda + " 3 2 0", "rx control GET_REPORT type=feature data=02",
              "BTA_HH_GET_RPT_EVT: status = 2"},  // the peer has no feature report 2
             {"hh-send-data h" + bda + " 2 0101", "report interrupt DATA type=output len=2 data=0101", ""}}) {
        EXPECT_EQ(0, a_hh({t.step}, &out, false)) << out;
        EXPECT_TRUE(peer_said(t.at_peer, 10s)) << t.step << "\n" << peer->output();
        EXPECT_TRUE(wait_until([&] { return a.proc->output().find(t.at_a) != std::string::npos; }, 10s))
            << t.step << "\n"
            << a.proc->output();
    }
    // A's framework closes it: both channels go, and the bridge file with them
    EXPECT_EQ(0, a_hh({std::string("hh-close h ") + kBUpper,
                       std::string("hh-wait h CLOSE_EVT addr=") + kBUpper + " status=0"},
                      &out, false))
        << out;
    EXPECT_TRUE(peer_said("closed control")) << peer->output();
    EXPECT_TRUE(peer_said("closed interrupt")) << peer->output();
    EXPECT_TRUE(wait_until([&] { return bridge_lines(a.root, "close").size() == 1; }, 10s))
        << a.root.read_file("/dev/bthid.rec");
    peer_cmd("close");
    int code = -1;
    ASSERT_TRUE(peer->wait_exit(20s, &code)) << peer->output();
    EXPECT_EQ(0, code) << peer->output();

    // tshark's decode of what the peer sent: the text, the reports, and the keys they press
    std::string raw;
    std::vector<Decoded> dec = tshark_reports(capture, &raw);
    ASSERT_EQ(24u, dec.size()) << raw;
    std::string text;
    for (auto& d : dec)
        if (d.key1) text += usage_char(d.key1, d.shift);
    EXPECT_EQ("Hello, World", text) << raw;
    std::vector<std::string> want_reports;
    for (auto& d : dec) want_reports.push_back("report 1 " + d.hex);
    EXPECT_EQ(want_reports, bridge_lines(a.root, "report"));

    // each report's key changes, as the bridge's events between two SYN_REPORTs
    const std::map<std::string, int> codes = input_codes();
    using Change = std::set<std::pair<int, int>>;  // (key code, 1 down / 0 up)
    std::vector<Change> want, got;
    std::set<int> held;
    for (auto& d : dec) {
        Change c;
        for (int u : d.usages)
            if (!held.count(u)) c.insert({codes.at(usage_key(u)), 1});
        for (int u : held)
            if (!d.usages.count(u)) c.insert({codes.at(usage_key(u)), 0});
        held = d.usages;
        if (!c.empty()) want.push_back(c);
    }
    Change cur;
    for (auto& l : bridge_lines(a.root, "event")) {
        int dev, type, ecode, value;
        ASSERT_EQ(4, sscanf(l.c_str(), "event %d %d %d %d", &dev, &type, &ecode, &value)) << l;
        EXPECT_EQ(1, dev) << l;
        if (type == 0 && ecode == 0) {
            if (!cur.empty()) got.push_back(cur);
            cur.clear();
        } else {
            EXPECT_EQ(1, type) << l;  // keys only
            cur.insert({ecode, value});
        }
    }
    EXPECT_TRUE(cur.empty());
    ASSERT_EQ(want.size(), got.size()) << a.root.read_file("/dev/bthid.rec");
    EXPECT_EQ(want, got);
    EXPECT_EQ(want.size(), 24u);  // every report changed a key: a press then its release
}

}  // namespace
