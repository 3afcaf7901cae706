// A fake daemon for the framework client's tests: it listens on the framework socket of the
// process's platform root, serves one client at a time (or several side by side), notes
// every frame it reads as "ID sub N HEX", and hands each to an answer function that may send
// frames back.
#pragma once

#include <platform/platform.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fwc.h"

namespace fwc_test {

class FakeDaemon {
  public:
    using Answer =
        std::function<void(FakeDaemon&, int fd, uint16_t id, uint16_t sub, const fwc::Bytes& payload)>;

    // clients: how many it serves side by side (the others wait to be accepted).
    explicit FakeDaemon(Answer answer, size_t clients = 1) : answer_(std::move(answer)), clients_(clients) {
        listen_ = socket_local_server("qntr.bt.vmkif.9000", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        th_ = std::thread([this] { loop(); });
    }
    ~FakeDaemon() {
        stop_ = true;
        th_.join();
        if (listen_ >= 0) close(listen_);
    }
    bool listening() const { return listen_ >= 0; }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> l(mu_);
        return seen_;
    }
    void send(int fd, uint16_t id, uint16_t sub, const fwc::Bytes& p) {
        fwc::Bytes b = fwc::frame_bytes(id, sub, p);
        (void)!::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    }

  private:
    static uint16_t g16(const fwc::Bytes& b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }
    void loop() {
        std::vector<int> fds;
        std::vector<fwc::Bytes> ins;
        while (!stop_ && listen_ >= 0) {
            // While it serves as many clients as it may, a new one is not accepted.
            std::vector<pollfd> p = {{fds.size() < clients_ ? listen_ : -1, POLLIN, 0}};
            for (int fd : fds) p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    fds.push_back(fd);
                    ins.emplace_back();
                }
            }
            for (size_t k = p.size() - 1; k >= 1; k--) {
                if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int fd = p[k].fd;
                fwc::Bytes& in = ins[k - 1];
                uint8_t buf[4096];
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(fd);
                    fds.erase(fds.begin() + long(k - 1));
                    ins.erase(ins.begin() + long(k - 1));
                    continue;
                }
                in.insert(in.end(), buf, buf + n);
                while (in.size() >= 6 && in.size() >= 4 + size_t(g16(in, 2))) {
                    uint16_t id = g16(in, 0), len = g16(in, 2), sub = g16(in, 4);
                    fwc::Bytes pl(in.begin() + 6, in.begin() + 4 + len);
                    in.erase(in.begin(), in.begin() + 4 + len);
                    {
                        std::lock_guard<std::mutex> l(mu_);
                        char t[32];
                        snprintf(t, sizeof t, "%04X sub %u ", id, sub);
                        seen_.push_back(t + fwc::to_hex(pl));
                    }
                    answer_(*this, fd, id, sub, pl);
                }
            }
        }
        for (int fd : fds) close(fd);
    }
    Answer answer_;
    size_t clients_;
    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread th_;
    std::mutex mu_;
    std::vector<std::string> seen_;
};

}  // namespace fwc_test
