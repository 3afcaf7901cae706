// The GPS chip simulator as a process on a TCP port, seen from an engine in this process:
// the engine's scaled clock, the socket its frames go out on, and the truth log's `rep`
// lines.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrutl_test_sink.h"

// The engine's clock: scaled milliseconds since the test began, like the simulator's. The
// engine runs in this process, so on a scaled clock the process runs favoured.
struct ScaledSink : ZrTestSink {
    explicit ScaledSink(double s) : t0(std::chrono::steady_clock::now()), scale(s) {
        if (s > 1.0) e2e::favour_scaled_clock();
    }
    u32 GetTimeMs() override {
        auto d = std::chrono::steady_clock::now() - t0;
        return (u32)(std::chrono::duration_cast<std::chrono::microseconds>(d).count() * scale / 1000.0);
    }
    u32 GetTimeUs() override { return GetTimeMs() * 1000; }
    std::chrono::steady_clock::time_point t0;
    double scale;
};

// The engine's frames to the chip, written whole to the simulator's socket.
template <class Base>
struct ChipSocket : Base {
    void SendToAsic(const u8* data, s16 length) override {
        if (fd >= 0 && length > 0) {
            EXPECT_EQ(write(fd, data, (size_t)length), (ssize_t)length);
        }
    }
    int fd = -1;
};

// Starts the simulator of `argv` (which asks for "--tcp-listen 127.0.0.1:0" and
// "--ready-file" root's "/chip.ready") on the clock of `scale`, and connects to the port it
// reports. Returns the socket, or -1 with the failure recorded.
inline int StartChipSim(const e2e::TempRoot& root, const std::vector<std::string>& argv, double scale,
                        std::unique_ptr<e2e::Process>* sim) {
    using namespace std::chrono_literals;
    sim->reset(new e2e::Process(root, argv, {}, scale));
    int port = 0;
    bool ready = e2e::wait_until(
        [&] {
            if (!root.exists("/chip.ready")) return false;
            std::istringstream in(root.read_file("/chip.ready"));
            std::string kind, h;
            while (in >> kind)
                if (kind == "tcp-listen") in >> h >> port;
            return port != 0;
        },
        10s);
    if (!ready) {
        ADD_FAILURE() << "the chip simulator reported no port\n" << (*sim)->output();
        return -1;
    }
    return e2e::tcp_connect(port);
}

// A `rep` line of the truth log: its time and its key=value fields.
struct Rep {
    double t = 0;
    std::map<std::string, std::string> kv;
    double num(const std::string& k) const {
        auto it = kv.find(k);
        return it == kv.end() ? NAN : atof(it->second.c_str());
    }
};

// The `rep` lines of `truth` whose `what` is `what`, or all of them when it is empty.
inline std::vector<Rep> ParseReps(const std::string& truth, const std::string& what) {
    std::vector<Rep> out;
    std::istringstream in(truth);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "rep ") != 0) continue;
        std::istringstream l(line.substr(4));
        Rep r;
        l >> r.t;
        for (std::string kv; l >> kv;) {
            size_t eq = kv.find('=');
            if (eq != std::string::npos) r.kv[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        if (what.empty() || r.kv["what"] == what) out.push_back(r);
    }
    return out;
}
