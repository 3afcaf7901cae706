// The host end of one emulator with one controller on a pty, for the FM core's tests:
// HCI commands over the pty, events read into a queue (an interrupt that comes between a
// command and its answer is kept for later), control lines and the FM record.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "e2e.h"
#include "fm.h"

namespace fmtest {

using namespace std::chrono_literals;
using btemu::Bytes;

// A file that is missing or can't be opened gives an empty string, so a record not yet written
// reads as having no lines.
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Fm {
  public:
    // Starts the emulator with its files under root, with extra added after the fixed arguments.
    // When the ready file doesn't appear within ten seconds, ok stays false and the pty is never
    // opened, so a test has to check ok before it sends anything.
    explicit Fm(std::vector<std::string> extra, double scale = 1.0) {
        ctl_ = root.path() + "/emu.ctl";
        std::string pty = root.path() + "/dev/ttyHS0", ready = root.path() + "/emu.ready";
        std::vector<std::string> argv = {EMU_BIN,
                                         "--ctl",
                                         ctl_,
                                         "--fm-record",
                                         fm_record(),
                                         "--record",
                                         root.path() + "/emu.record",
                                         "--ready-file",
                                         ready,
                                         "--pty",
                                         pty};
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, scale);
        ok = e2e::wait_until([&] { return root.exists("/emu.ready"); }, 10s);
        if (!ok) return;
        fd_ = open(pty.c_str(), O_RDWR | O_NOCTTY);
        struct termios t;
        tcgetattr(fd_, &t);
        // HCI is binary: a cooked terminal would echo bytes, translate line ends and hold input
        // back until a newline.
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~Fm() {
        if (fd_ >= 0) close(fd_);
    }
    std::string fm_record() const { return root.path() + "/fm.record"; }
    std::vector<std::string> fm_lines() const {
        std::vector<std::string> v;
        std::istringstream in(slurp(fm_record()));
        // Drops the first two space-separated fields: "12 0 w 00 3" becomes "w 00 3". With fewer
        // than two spaces, find gives npos, adding 1 wraps to 0 and the line is kept whole.
        for (std::string l; std::getline(in, l);) v.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
        return v;
    }

    // Each call makes its own connection, sends one line and reads until a newline or the end of
    // the stream; the newline is not part of the reply.
    std::string control(const std::string& line) const {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl_.c_str());
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return "connect failed";
        }
        std::string l = line + "\n";
        // EXPECT, because ASSERT returns void and can't be used in a function with a result.
        EXPECT_EQ(write(s, l.data(), l.size()), ssize_t(l.size()));
        std::string reply;
        char c;
        while (read(s, &c, 1) == 1 && c != '\n') reply.push_back(c);
        close(s);
        return reply;
    }

    // A number of "fm status" by its name (-1 when absent).
    long status_num(const std::string& key) const {
        std::string st = control("fm status");
        // The spaces on both sides keep key from matching inside a longer name. The number starts
        // right after the second one, and stol stops at the next space.
        size_t at = st.find(" " + key + " ");
        return at == std::string::npos ? -1 : std::stol(st.substr(at + key.size() + 2));
    }
    // Two commands in one write.
    void send2(uint16_t op, const Bytes& p1, const Bytes& p2) {
        // Packet type 1, the opcode low byte first, then a one-byte length: 0xFC15 with four
        // parameters starts 01 15 FC 04.
        Bytes b = {1, uint8_t(op), uint8_t(op >> 8), uint8_t(p1.size())};
        b.insert(b.end(), p1.begin(), p1.end());
        b.insert(b.end(), {1, uint8_t(op), uint8_t(op >> 8), uint8_t(p2.size())});
        b.insert(b.end(), p2.begin(), p2.end());
        ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size()));
    }
    void send(uint16_t op, const Bytes& p) {
        Bytes b = {1, uint8_t(op), uint8_t(op >> 8), uint8_t(p.size())};
        b.insert(b.end(), p.begin(), p.end());
        ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size()));
    }
    // The return parameters of the next Command Complete for op (empty after the limit).
    Bytes complete(uint16_t op, std::chrono::milliseconds limit = 2000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < events_.size(); i++) {
                const Bytes& e = events_[i];
                // Stored events start at the event code: code, length, command credit, opcode low
                // and high, then the return parameters from index 5.
                if (e.size() >= 5 && e[0] == 0x0E && (e[3] | e[4] << 8) == op) {
                    Bytes r(e.begin() + 5, e.end());
                    events_.erase(events_.begin() + long(i));
                    return r;
                }
            }
            if (!pump(end)) return {};
        }
    }
    // Takes the oldest queued answer for op, so an earlier send of the same opcode must have had
    // its complete() first.
    Bytes ask(uint16_t op, const Bytes& p) {
        send(op, p);
        return complete(op);
    }
    Bytes wr(uint8_t reg, const Bytes& v) {
        Bytes p = {reg, 0};
        p.insert(p.end(), v.begin(), v.end());
        return ask(0xFC15, p);
    }
    Bytes rd(uint8_t reg, uint8_t n) { return ask(0xFC15, {reg, 1, n}); }
    // The transmitter's registers (0xFC82).
    Bytes txwr(uint8_t reg, const Bytes& v) {
        Bytes p = {reg, 0};
        p.insert(p.end(), v.begin(), v.end());
        return ask(0xFC82, p);
    }
    Bytes txrd(uint8_t reg, uint8_t n) { return ask(0xFC82, {reg, 1, n}); }
    uint16_t txflags() {
        Bytes r = txrd(0xBF, 2);
        EXPECT_EQ(r.size(), 5u);
        return r.size() == 5 ? uint16_t(r[3] | r[4] << 8) : 0xFFFF;
    }
    // The next FM interrupt (vendor event {0x08}).
    bool irq(std::chrono::milliseconds limit = 3000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < events_.size(); i++) {
                if (events_[i] == Bytes{0xFF, 0x01, 0x08}) {
                    events_.erase(events_.begin() + long(i));
                    return true;
                }
            }
            if (!pump(end)) return false;
        }
    }
    // Reading 0x12 clears latched flags such as tuned (0x0001), so keep the value if several bits
    // matter. A malformed answer fails the test and gives 0xFFFF.
    uint16_t flags() {
        Bytes r = rd(0x12, 2);
        EXPECT_EQ(r.size(), 5u);
        return r.size() == 5 ? uint16_t(r[3] | r[4] << 8) : 0xFFFF;
    }
    // The usual power-up: FM and RDS on, RDS mode, the default band, audio on.
    void power_up() {
        EXPECT_EQ(wr(0x00, {3}), Bytes({0, 0x00, 0}));
        EXPECT_EQ(wr(0x02, {2}), Bytes({0, 0x02, 0}));
        EXPECT_EQ(wr(0x01, {0x02}), Bytes({0, 0x01, 0}));
        EXPECT_EQ(wr(0x05, {0x4D, 0x00}), Bytes({0, 0x05, 0}));
    }
    void tune(uint16_t f10k) {
        // The code is kHz above 64 MHz; adding 1536 modulo 65536 equals subtracting 64000. For
        // 9810: 98100 + 1536 = 99636, which wraps to 34100.
        uint16_t code = uint16_t(f10k * 10 + 1536);
        EXPECT_EQ(wr(0x0A, {uint8_t(code), uint8_t(code >> 8)}), Bytes({0, 0x0A, 0}));
        // Starts the tune to the frequency just written. This answer only accepts the command; the
        // result comes later through irq() and flags().
        EXPECT_EQ(wr(0x09, {1}), Bytes({0, 0x09, 0}));
    }

    // Declared before proc, so that proc is destroyed first and the directory outlives it.
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> proc;
    bool ok = false;

  private:
    // False ends the caller's wait: time is up or the read failed. True means look at the queue
    // again, even if nothing arrived.
    bool pump(std::chrono::steady_clock::time_point end) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // Waits at most 50 ms at a time; a timeout returns true and the next call checks the
        // deadline.
        if (poll(&p, 1, int(std::min<long>(left.count(), 50))) <= 0) return true;
        uint8_t buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        in_.insert(in_.end(), buf, buf + n);
        // One read may hold several events or part of one. 04 FF 01 08 is complete at 3 + 1 bytes
        // and is queued as FF 01 08; an incomplete tail stays in in_ for the next read.
        while (in_.size() >= 3 && in_[0] == 4 && in_.size() >= size_t(3 + in_[2])) {
            events_.push_back(Bytes(in_.begin() + 1, in_.begin() + 3 + in_[2]));
            in_.erase(in_.begin(), in_.begin() + 3 + in_[2]);
        }
        // With a wrong type byte the next packet's start is unknown, so the whole buffer is
        // dropped.
        if (!in_.empty() && in_[0] != 4) {
            ADD_FAILURE() << "not an event: " << int(in_[0]);
            in_.clear();
        }
        return true;
    }
    std::string ctl_;
    int fd_ = -1;
    Bytes in_;
    std::vector<Bytes> events_;
};

}  // namespace fmtest
