// The framework's side of the framework socket for the end-to-end tests: a control
// connection registered for one subsystem, the daemon's abstract local sockets under a root,
// and moving bytes on data channels.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vmkd_fw {

using Bytes = std::vector<uint8_t>;

// an abstract local socket of a root, as the platform names them: connected, or listening
inline int local_socket(const std::string& root, const std::string& name, bool listening) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string full = root + ":" + name;
    memcpy(a.sun_path + 1, full.data(), full.size());
    socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + full.size());
    bool ok = listening ? bind(s, (sockaddr*)&a, len) == 0 && listen(s, 1) == 0
                        : connect(s, (sockaddr*)&a, len) == 0;
    if (!ok) {
        close(s);
        return -1;
    }
    return s;
}
inline int local_connect(const std::string& root, const std::string& name) {
    return local_socket(root, name, false);
}
inline int local_listen(const std::string& root, const std::string& name) {
    return local_socket(root, name, true);
}
// the daemon's listener may come a little later
inline int connect_retry(const std::string& root, const std::string& name) {
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; i++) {
        fd = local_connect(root, name);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fd;
}

// the Java socket messages' s32 fields, least significant byte first
inline void put32(Bytes& b, int32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}
inline int32_t get32(const Bytes& b, size_t at) {
    return (int32_t)((uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) |
                     ((uint32_t)b[at + 3] << 24));
}

// the framework's control connection for one subsystem
struct Framework {
    int fd = -1;
    uint16_t sub = 0;
    Bytes in;
    std::vector<uint16_t> skipped;  // ids of the frames wait() dropped
    ~Framework() {
        if (fd >= 0) close(fd);
    }
    // a subsystem that the daemon registers once its module is up is asked for until it is
    bool attach(const std::string& root, uint16_t s) {
        sub = s;
        for (int tries = 0; tries < 100; tries++) {
            if (fd >= 0) close(fd);
            fd = connect_retry(root, "qntr.bt.vmkif.9000");
            if (fd < 0) return false;
            in.clear();
            send(0x1001, {});
            Bytes r;
            if (wait(0x1002, &r, std::chrono::seconds(5)) && r.size() == 2 && r[0] == 0) return r[1] == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void send(uint16_t id, const Bytes& payload) {
        Bytes f = {(uint8_t)id,
                   (uint8_t)(id >> 8),
                   (uint8_t)(payload.size() + 2),
                   (uint8_t)((payload.size() + 2) >> 8),
                   (uint8_t)sub,
                   0};
        f.insert(f.end(), payload.begin(), payload.end());
        ASSERT_EQ((ssize_t)f.size(), write(fd, f.data(), f.size()));
    }
    // the next frame with that id (others before it are dropped)
    bool wait(uint16_t id, Bytes* payload, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (in.size() >= 6) {
                uint16_t fid = (uint16_t)(in[0] | (in[1] << 8)), len = (uint16_t)(in[2] | (in[3] << 8));
                if (len < 2 || in.size() < (size_t)4 + len) break;
                Bytes p(in.begin() + 6, in.begin() + 4 + len);
                in.erase(in.begin(), in.begin() + 4 + len);
                if (fid == id) {
                    *payload = p;
                    return true;
                }
                skipped.push_back(fid);
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            uint8_t b[4096];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return false;
            in.insert(in.end(), b, b + n);
        }
    }
};

inline std::string sha(const Bytes& b) {
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(b.data(), b.size(), d);
    char h[65];
    for (int i = 0; i < 32; i++) snprintf(h + 2 * i, 3, "%02x", d[i]);
    return h;
}

// sends out and reads want bytes on one descriptor at the same time
inline void pump(int fd, const Bytes& out, size_t want, Bytes* got, std::chrono::milliseconds limit) {
    std::thread w([&] {
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = write(fd, out.data() + off, std::min<size_t>(4096, out.size() - off));
            if (n <= 0) break;
            off += (size_t)n;
        }
    });
    auto end = std::chrono::steady_clock::now() + limit;
    uint8_t b[8192];
    while (got->size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) break;
        got->insert(got->end(), b, b + n);
    }
    w.join();
}

}  // namespace vmkd_fw
