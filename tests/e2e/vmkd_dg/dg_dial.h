// What the data gateway tests share: their fixture, the framework's data channel and a
// dialer's bytes, the PPP helper that A's daemon runs, and the dialer's script (socat, chat, the PPP endpoint
// and ping in a network namespace of its own).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>

#include "e2e.h"
#include "vmkd_framework_sock.h"
#include "vmkd_two_air.h"

namespace dg_dial {

using namespace std::chrono_literals;
using vmkd_fw::Bytes;

inline constexpr uint16_t kSubDun = 11, kSubSpp = 13;

// the first of the dialer's programs that is not on the search path, or "" when all are
inline std::string missing_tool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (vmkd_air::sh(std::string("command -v ") + tool + " >/dev/null && printf ok") != "ok") return tool;
    return "";
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// the bytes that arrive on fd until they end with want (or the time is up)
inline std::string read_until(int fd, const std::string& want, std::chrono::milliseconds limit = 10s) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end &&
           (got.size() < want.size() || got.compare(got.size() - want.size(), want.size(), want) != 0)) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char b[512];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) break;
        got.append(b, (size_t)n);
    }
    return got;
}

// a socket connected to 127.0.0.1:port, or -1; unlike the harness's, it is kept across exec,
// since the dialer's script hands it to socat
inline int tcp_connect(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The helper that A's daemon runs for a dial-up port: it joins the port's data socket (in the
// daemon's namespace) and hands it to the PPP endpoint in a namespace of its own.
inline const char* const kHelper = R"(#!/usr/bin/env python3
import os, socket, sys
root = os.environ.get("PLATFORM_ROOT", "")
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\0" + (root + ":" if root else "") + sys.argv[3])
fd = s.detach()
os.set_inheritable(fd, True)
log = os.open(root + "/helper.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
os.dup2(log, 2)
local, peer = sys.argv[2].split(":")
os.execvp("unshare", ["unshare", "-Urn", sys.executable, ")" PPP_ENDPOINT R"(", "--fd", str(fd),
                      "--local", local, "--peer", peer, "--name", "A"])
)";

// Daemons with the data gateway up and its debug lines logged.
class DgAir : public vmkd_air::TwoDaemonsOnAir {
  protected:
    void SetUp() override {
        for (auto* d : daemons()) {
            d->root.set_prop("service.qntr.bt.activation", "1");
            d->root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        }
    }
};

// The dialer's script: socat joins the relay's socket fd to a pty, chat dials on it, then
// the endpoint runs on it and, once IP is up, pings A's end of the link. Its files go to dir
// under the name given (name_pty, name_chat.log, name_endpoint.log).
inline std::string dial_script(const std::string& dir, int fd, const std::string& name) {
    const std::string blog = dir + "/" + name + "_endpoint.log", pty = dir + "/" + name + "_pty";
    const std::string n = std::to_string(fd);
    return "socat FD:" + n + " PTY,link='" + pty +
           "',raw,echo=0 & q=$!; "
           "i=0; until [ -e '" +
           pty +
           "' ]; do i=$((i+1)); [ $i -gt 100 ] && exit 5; sleep 0.1; done; "
           "chat -t 10 -s -v '' 'AT&F' OK 'ATD*99#' CONNECT <'" +
           pty + "' >'" + pty + "' 2>'" + dir + "/" + name +
           "_chat.log' || { kill $q; exit 4; }; "
           "python3 '" PPP_ENDPOINT "' --device '" +
           pty + "' --name " + name + " 2>'" + blog +
           "' & p=$!; "
           "i=0; until grep -q 'ipcp up' '" +
           blog +
           "'; do i=$((i+1)); "
           "[ $i -gt 300 ] && { kill $p $q; exit 3; }; sleep 0.1; done; "
           "ping -c 20 -i 0.2 -W 5 172.16.0.1; r=$?; kill $p; wait $p; kill $q; exit $r";
}

}  // namespace dg_dial
