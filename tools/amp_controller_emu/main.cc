// amp_controller_emu: emulated AMP controllers behind the platform's WLAN seam.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "amp_emu.h"
#include "platform/platform.h"
#include "platform/wlan.h"
#include "tool_util.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

enum Kind { kNew, kEvent, kData };
struct Conn {
    int fd;
    int ctl;
    Kind kind;
    uint16_t proto;
};

class Server : public ampemu::Sink {
  public:
    FILE* record_file = nullptr;
    std::vector<int> listeners;
    std::vector<Conn> conns;
    ampemu::Emu* emu = nullptr;

    void event_frame(int ctl, const std::vector<uint8_t>& frame) override {
        std::vector<uint8_t> m{PLATFORM_WLAN_RX_FRAME};
        m.insert(m.end(), frame.begin(), frame.end());
        for (auto& c : conns) {
            if (c.ctl == ctl && c.kind == kEvent && c.proto == emu->config(ctl).event_proto) send_to(c, m);
        }
    }
    void data_frame(int ctl, const std::vector<uint8_t>& frame) override {
        std::vector<uint8_t> m{PLATFORM_WLAN_RX_FRAME};
        m.insert(m.end(), frame.begin(), frame.end());
        for (auto& c : conns) {
            if (c.ctl == ctl && c.kind == kData) send_to(c, m);
        }
    }
    void socket_error(int ctl, int err) override {
        std::vector<uint8_t> m{PLATFORM_WLAN_RX_ERROR};
        for (int i = 0; i < 4; i++) m.push_back((uint8_t)((uint32_t)err >> (8 * i)));
        for (auto& c : conns) {
            if (c.ctl == ctl && (c.kind == kEvent || c.kind == kData)) send_to(c, m);
        }
    }
    void record(const std::string& line) override {
        if (record_file == nullptr) return;
        fprintf(record_file, "%s\n", line.c_str());
        fflush(record_file);
    }

    void send_to(const Conn& c, const std::vector<uint8_t>& m) {
        ssize_t w;
        do {
            w = send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (w < 0 && errno == EINTR);
        if (w < 0 && errno != EPIPE && errno != ECONNRESET) {
            record(std::to_string(platform_monotonic_ms()) + " " + std::to_string(c.ctl) + " frame-lost " +
                   strerror(errno));
        }
    }
};

int listen_on(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "amp_controller_emu: %s exists and is not a socket\n", path.c_str());
            return -1;
        }
        unlink(path.c_str());
    }
    toolutil::mkdirs_for(path);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof addr.sun_path) {
        fprintf(stderr, "amp_controller_emu: socket path too long: %s\n", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    mode_t old = umask(077);
    int r = bind(fd, (struct sockaddr*)&addr, sizeof addr);
    umask(old);
    if (r != 0 || listen(fd, 16) != 0) {
        fprintf(stderr, "amp_controller_emu: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void usage() {
    fprintf(stderr,
            "usage: amp_controller_emu [--record FILE] [--ready-file FILE] --socket PATH [OPTIONS] "
            "[--socket PATH [OPTIONS]...]\n"
            "       amp_controller_emu ctl SOCKET COMMAND [ARGS...]\n");
}

bool num(const char* s, uint64_t max, uint64_t* v) {
    return toolutil::parse_num(s, v) && *v <= max;
}

bool parse_mac(const std::string& s, uint8_t mac[6]) {
    std::vector<uint8_t> b;
    if (!toolutil::parse_hex(s, &b) || b.size() != 6) return false;
    memcpy(mac, b.data(), 6);
    return true;
}

int run_ctl(int argc, char** argv) {
    if (argc < 4) {
        usage();
        return 2;
    }
    setenv("PLATFORM_WLAN_SOCKET", argv[2], 1);
    std::string line;
    for (int i = 3; i < argc; i++) line += (i > 3 ? " " : "") + std::string(argv[i]);
    char reply[4096];
    ssize_t n = platform_wlan_control(line.c_str(), reply, sizeof reply);
    if (reply[0] != '\0') printf("%s\n", reply);
    if (n < 0) {
        if (reply[0] == '\0') fprintf(stderr, "amp_controller_emu: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "ctl") == 0) return run_ctl(argc, argv);
    std::string record_path, ready_path;
    std::vector<ampemu::Config> cfgs;
    std::vector<std::vector<std::string>> faults;
    ampemu::Config defaults;
    std::vector<std::string> default_faults;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto val = [&](const char** out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        ampemu::Config& c = cfgs.empty() ? defaults : cfgs.back();
        const char* v = nullptr;
        uint64_t n = 0;
        bool ok = true;
        if (a == "--record") {
            ok = val(&v) && (record_path = v, true);
        } else if (a == "--ready-file") {
            ok = val(&v) && (ready_path = v, true);
        } else if (a == "--socket") {
            ok = val(&v);
            if (ok) {
                ampemu::Config nc = defaults;
                nc.socket = v;
                // Each controller its own address unless told otherwise.
                nc.mac[5] = (uint8_t)(nc.mac[5] + cfgs.size());
                cfgs.push_back(nc);
                faults.push_back(default_faults);
            }
        } else if (a == "--ifname") {
            ok = val(&v) && strlen(v) > 0 && strlen(v) < 16 && (c.ifname = v, true);
        } else if (a == "--driver") {
            ok = val(&v) && strlen(v) < 32 && (c.driver = v, true);
        } else if (a == "--event-proto") {
            ok = val(&v) && num(v, 0xFFFF, &n) && (c.event_proto = (uint16_t)n, true);
        } else if (a == "--mac") {
            ok = val(&v) && parse_mac(v, c.mac);
        } else if (a == "--up") {
            c.up = true;
        } else if (a == "--amp-status") {
            ok = val(&v) && num(v, 6, &n) && (c.amp_status = (uint8_t)n, true);
        } else if (a == "--max-assoc-len") {
            ok = val(&v) && num(v, 0xFFFF, &n) && n >= 32 && (c.max_assoc_len = (uint16_t)n, true);
        } else if (a == "--assoc-pad") {
            ok = val(&v) && num(v, 60000, &n) && (c.assoc_pad = (size_t)n, true);
        } else if (a == "--assoc-frag") {
            ok = val(&v) && num(v, ampemu::kAssocFrag, &n) && n >= 1 && (c.assoc_frag = (size_t)n, true);
        } else if (a == "--pal-caps") {
            ok = val(&v) && num(v, 0xFFFF, &n) && (c.pal_caps = (uint16_t)n, true);
        } else if (a == "--max-pdu") {
            ok = val(&v) && num(v, 0xFFFFFFFF, &n) && (c.max_pdu = (uint32_t)n, true);
        } else if (a == "--blocks") {
            ok = val(&v);
            unsigned long long bl = 0, cnt = 0, ml = 0;
            int k = ok ? sscanf(v, "%llu:%llu:%llu", &ml, &bl, &cnt) : 0;
            ok = ok && k == 3 && ml >= 1 && ml <= 0xFFFF && bl >= 1 && bl <= 0xFFFF && cnt >= 1 &&
                 cnt <= 0xFFFF;
            if (ok) c.max_acl_len = (uint16_t)ml, c.block_len = (uint16_t)bl, c.blocks = (uint16_t)cnt;
        } else if (a == "--manufacturer") {
            ok = val(&v) && num(v, 0xFFFF, &n) && (c.manufacturer = (uint16_t)n, true);
        } else if (a == "--oui") {
            std::vector<uint8_t> b;
            ok = val(&v) && toolutil::parse_hex(v, &b) && b.size() == 3;
            if (ok) memcpy(c.oui, b.data(), 3);
        } else if (a == "--chanspec") {
            ok = val(&v) && num(v, 0xFFFF, &n) && (c.chanspec = (uint16_t)n, true);
        } else if (a == "--fault") {
            ok = val(&v);
            if (ok) (cfgs.empty() ? default_faults : faults.back()).push_back(v);
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "amp_controller_emu: bad option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (cfgs.empty()) {
        usage();
        return 2;
    }
    Server srv;
    ampemu::Emu emu(&srv);
    srv.emu = &emu;
    for (auto& c : cfgs) emu.add(c);
    for (int i = 0; i < emu.count(); i++) {
        for (auto& f : faults[i]) {
            std::string r = emu.control(i, "fault " + f, 0);
            if (r != "ok") {
                fprintf(stderr, "amp_controller_emu: --fault \"%s\": %s\n", f.c_str(), r.c_str());
                return 2;
            }
        }
    }
    if (!record_path.empty()) {
        toolutil::mkdirs_for(record_path);
        srv.record_file = fopen(record_path.c_str(), "w");
        if (srv.record_file == nullptr) {
            fprintf(stderr, "amp_controller_emu: cannot write %s: %s\n", record_path.c_str(),
                    strerror(errno));
            return 1;
        }
    }
    std::string ready;
    for (int i = 0; i < emu.count(); i++) {
        int fd = listen_on(cfgs[i].socket);
        if (fd < 0) return 1;
        srv.listeners.push_back(fd);
        ready += "amp " + std::to_string(i) + " " + cfgs[i].socket + " " + cfgs[i].ifname + " " +
                 toolutil::to_hex(cfgs[i].mac, 6) + "\n";
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    fputs(ready.c_str(), stdout);
    fflush(stdout);
    if (!ready_path.empty() && !toolutil::write_file_atomic(ready_path, ready)) {
        fprintf(stderr, "amp_controller_emu: cannot write %s\n", ready_path.c_str());
        return 1;
    }

    std::vector<uint8_t> buf(8192);
    while (!g_stop) {
        std::vector<struct pollfd> pfds;
        for (int fd : srv.listeners) pfds.push_back({fd, POLLIN, 0});
        for (auto& c : srv.conns) pfds.push_back({c.fd, POLLIN, 0});
        uint64_t now = platform_monotonic_ms();
        uint64_t next = emu.tick(now);
        int wait_ms = 50;
        if (next != 0) {
            double real = (double)(next > now ? next - now : 0) / platform_time_scale();
            if (real < wait_ms) wait_ms = (int)real + 1;
        }
        int r = poll(pfds.data(), pfds.size(), wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        size_t nl = srv.listeners.size();
        for (size_t i = 0; i < nl; i++) {
            if ((pfds[i].revents & POLLIN) == 0) continue;
            int fd = accept4(srv.listeners[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) srv.conns.push_back({fd, (int)i, kNew, 0});
        }
        std::vector<int> gone;
        size_t nc = pfds.size() - nl;
        for (size_t j = 0; j < nc; j++) {
            if (pfds[nl + j].revents == 0) continue;
            Conn& c = srv.conns[j];
            ssize_t n;
            do {
                n = recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
            } while (n < 0 && errno == EINTR);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) {
                gone.push_back(c.fd);
                continue;
            }
            if (c.kind != kNew) continue;  // nothing is read from an open socket
            size_t len = (size_t)n;
            ampemu::Reply rp;
            if (len > buf.size()) {
                rp.result = -1;
                rp.err = EMSGSIZE;
            } else {
                rp = emu.request(c.ctl, buf.data(), len, platform_monotonic_ms());
            }
            std::vector<uint8_t> out = rp.bytes();
            if (rp.result == 0 &&
                (buf[0] == PLATFORM_WLAN_OP_EVENT_SOCKET || buf[0] == PLATFORM_WLAN_OP_DATA_SOCKET)) {
                c.kind = buf[0] == PLATFORM_WLAN_OP_EVENT_SOCKET ? kEvent : kData;
                c.proto = (uint16_t)(buf[1] | (buf[2] << 8));
            }
            srv.send_to(c, out);
            if (c.kind == kNew) gone.push_back(c.fd);  // one request per connection
        }
        for (int fd : gone) {
            for (size_t k = 0; k < srv.conns.size(); k++) {
                if (srv.conns[k].fd == fd) {
                    close(fd);
                    srv.conns.erase(srv.conns.begin() + (long)k);
                    break;
                }
            }
        }
    }
    for (auto& c : srv.conns) close(c.fd);
    for (size_t i = 0; i < srv.listeners.size(); i++) {
        close(srv.listeners[i]);
        unlink(cfgs[i].socket.c_str());
    }
    if (srv.record_file != nullptr) fclose(srv.record_file);
    return 0;
}
