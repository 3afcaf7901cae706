// gps_chip_sim: stands in for the GPS receiver chip on a pty or a TCP port; also encodes and
// decodes chip link frames from the command line. See README.md.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <platform/platform.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gps_chip_frames.h"
#include "sim.h"
#include "sky_chip.h"
#include "tool_util.h"

using namespace gpschip;

static const char* TAG = "GPSCHIP";
// This is the type that the C standard lets a signal handler write. The main loop reads it once a
// round; a signal during poll ends the wait with EINTR, and one that comes just before poll is
// seen when the wait runs out, after 200 ms at the latest.
static volatile sig_atomic_t g_stop = 0;
static void on_signal(int) {
    g_stop = 1;
}

static void usage() {
    fprintf(
        stderr,
        "usage: gps_chip_sim (--pty LINK | --tcp-listen [HOST:]PORT) [--scenario FILE]... [--record FILE]\n"
        "                    [--ctl SOCKET] [--ready-file FILE] [--alt-addr-base] [--fault \"COMMAND\"]...\n"
        "                    [--personality NAME] [--chip \"KEY=VALUE ...\"]...\n"
        "                    [--sky \"KEY=VALUE ...\"]...\n"
        "       gps_chip_sim ctl SOCKET COMMAND [ARGS...]\n"
        "       gps_chip_sim encode (cmd|rsp|long|short|sync|meif) ARGS...\n"
        "       gps_chip_sim decode [to-chip|to-host] [alt] HEX...\n"
        "       gps_chip_sim crc8 HEX\n"
        "       gps_chip_sim layouts\n"
        "see tools/gps_chip_sim/README.md\n");
}

// Gives real time, while the simulator's events run on platform_monotonic_ms, which follows the
// configured time scale. Don't mix the two: the quiet-time check in the main loop uses this one
// for both of its ends.
static uint64_t real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

static int set_nonblock(int fd) {
    // The present flags are read first and kept, because F_SETFL replaces the whole set.
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 ? -1 : fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

using toolutil::mkdirs_for;

// Replaces a symlink or a socket at path; refuses any other file.
static bool clear_path(const std::string& path, bool want_socket, std::string* err) {
    struct stat st;
    // lstat looks at the path itself and not at what a link points to, so a link left behind by an
    // earlier run, whose pty is gone, is still found and removed. A path that cannot be looked up
    // counts as free; if it is not, the symlink or bind that follows reports the error.
    if (lstat(path.c_str(), &st) != 0) return true;
    if (want_socket ? !S_ISSOCK(st.st_mode) : !S_ISLNK(st.st_mode)) {
        *err = path + " exists and is not a " + (want_socket ? "socket" : "symlink") + "; not replacing it";
        return false;
    }
    unlink(path.c_str());
    return true;
}

// ---- command-line tools --------------------------------------------------------------------------

static int hex_args(int argc, char** argv, int from, std::vector<uint8_t>* b) {
    std::string all;
    // The arguments are joined with spaces, which parse_hex skips, so bytes may be given as one
    // word or as many. Returns 0, or the exit code 2 for the caller to pass on.
    for (int i = from; i < argc; i++) all += std::string(argv[i]) + " ";
    if (!parse_hex(all, b)) {
        fprintf(stderr, "gps_chip_sim: bad hex\n");
        return 2;
    }
    return 0;
}

// Builds one frame or message from key=value words and prints it as hex. Problems are gathered in
// ok and err and reported in one place near the end, so nothing is printed on stdout unless the
// bytes are complete.
static int encode_main(int argc, char** argv) {
    if (argc < 3) {
        usage();
        return 2;
    }
    std::string what = argv[2];
    std::vector<std::string> a;
    bool alt = false;
    // The word alt may stand anywhere after the frame kind. It is taken out here, so the parsers
    // below see nothing but key=value words.
    for (int i = 3; i < argc; i++) {
        if (std::string(argv[i]) == "alt")
            alt = true;
        else
            a.push_back(argv[i]);
    }
    std::vector<uint8_t> out;
    std::string err;
    bool ok = true;
    if (what == "sync") {
        out = encode_sync();
    } else if (what == "meif") {
        // A type of -1 means that none was given, since accepted values start at 0. The serial has
        // a default and may be left out.
        int64_t type = -1, serial = 1, v;
        std::vector<uint8_t> payload;
        for (const std::string& t : a) {
            size_t e = t.find('=');
            // Without an equals sign both key and value become empty, which matches no key below
            // and ends as a bad argument.
            std::string k = t.substr(0, e == std::string::npos ? 0 : e),
                        s = e == std::string::npos ? "" : t.substr(e + 1);
            if (k == "payload" && parse_hex(s, &payload)) continue;
            // The ranges are those of the 16-bit type and the 8-bit serial, so the casts in the
            // encode_meif_host call lose nothing.
            if ((k == "type" || k == "serial") && parse_num(s, &v) && v >= 0 &&
                v <= (k == "type" ? 0xFFFF : 0xFF)) {
                (k == "type" ? type : serial) = v;
                continue;
            }
            ok = false;
            err = "bad argument '" + t + "'";
        }
        // The length field counts six header bytes as well, so 2042 payload bytes make 2048.
        if (ok && (type < 0 || payload.size() > 2042 || payload.size() % 2)) {
            ok = false;
            err = "type= is needed; payload= is an even number of bytes, at most 2042";
        }
        if (ok) out = encode_meif_host(uint16_t(type), uint8_t(serial), payload);
    } else if (what == "cmd") {
        ok = encode_command(a, alt, &out, &err);
    } else if (what == "rsp") {
        ok = encode_chip_frame(a, alt, &out, &err);
    } else if (what == "long" || what == "short") {
        // Address and id start at -1 to show that they are missing; sequence and count have usable
        // defaults.
        int64_t addr = -1, id = -1, seq = 0, n = 1, v;
        std::vector<uint32_t> words;
        for (const std::string& t : a) {
            size_t e = t.find('=');
            std::string k = t.substr(0, e == std::string::npos ? 0 : e),
                        s = e == std::string::npos ? "" : t.substr(e + 1);
            if (k == "w") {
                // One w= may hold a list, and a repeated w= adds to the words already there. A
                // negative number is stored in two's complement, so -1 becomes 0xFFFFFFFF.
                for (const std::string& x : split_list(s)) {
                    if (!(ok = ok && parse_num(x, &v))) break;
                    words.push_back(uint32_t(v));
                }
            } else if (parse_num(s, &v) && (k == "addr" || k == "id" || k == "seq" || k == "n")) {
                (k == "addr" ? addr : k == "id" ? id : k == "seq" ? seq : n) = v;
            } else {
                ok = false;
            }
            if (!ok) err = "bad argument '" + t + "'";
        }
        if (ok && (addr < 0 || addr > 255 || id < 0 || id > 255 || seq < 0 || seq > 255)) {
            ok = false;
            err = "addr=, id= (0..255) are needed; seq= is 0..255";
        }
        // The count byte holds the count less one, so 256 is the most it can express. That is more
        // than the decoder takes, 123 words towards the chip and 67 from it, so this command can
        // also make frames that a receiver has to refuse.
        if (ok && what == "long" && (words.empty() || words.size() > 256)) {
            ok = false;
            err = "a long frame needs w= with 1..256 words";
        }
        if (ok && what == "short" && (n < 1 || n > 256)) {
            ok = false;
            err = "n= is 1..256";
        }
        if (ok)
            out = what == "long" ? encode_long(uint8_t(addr), uint8_t(id), uint8_t(seq), words)
                                 : encode_short(uint8_t(addr), uint8_t(id), uint8_t(seq), int(n));
    } else {
        ok = false;
        err = "encode what? (cmd rsp long short sync meif)";
    }
    if (!ok) {
        fprintf(stderr, "gps_chip_sim encode: %s\n", err.c_str());
        return 2;
    }
    printf("%s\n", to_hex(out).c_str());
    return 0;
}

// Option words come first, and the first other word starts the hex. The direction matters because
// the two sides accept different things: short frames and the sync sequence go to the chip, and
// the length limits differ.
static int decode_main(int argc, char** argv) {
    Dir dir = Dir::ToChip;
    bool alt = false;
    int i = 2;
    for (; i < argc; i++) {
        std::string s = argv[i];
        if (s == "to-chip")
            dir = Dir::ToChip;
        else if (s == "to-host")
            dir = Dir::ToHost;
        else if (s == "alt")
            alt = true;
        else
            break;
    }
    std::vector<uint8_t> b;
    if (int r = hex_args(argc, argv, i, &b)) return r;
    Decoder d(dir);
    std::vector<Item> items;
    d.feed(b.data(), b.size(), &items);
    d.flush(&items);
    for (const Item& it : items)
        printf("%s hex=%s\n", describe(it, dir, alt).c_str(), to_hex(it.raw).c_str());
    // Bytes that begin a frame but do not finish it are not an item. They are counted here, so a
    // truncated capture shows up: 7 bytes of a 12-byte frame print "partial n=7".
    if (d.held()) printf("partial n=%zu\n", d.held());
    return 0;
}

// Prints the layout tables, one command or response on a line. A field shows its word, its lowest
// bit and its width, with s for signed: 8 bits at bit 8 of word 0 print as w0:8+8s.
static int layouts_main() {
    for (auto& c : all_commands()) {
        const LayoutDef* l = cmd_layout(c.first, c.second);
        printf("cmd %s space=%s id=%u words=%d..%d%s%s", l->name, space_name(c.first), c.second, l->min_words,
               l->max_words, l->reply ? " reply" : "", l->latency ? " latency" : "");
        for (const FieldDef& f : l->fields)
            printf(" %s=w%d:%u+%u%s", f.name, f.word, f.shift, f.width, f.is_signed ? "s" : "");
        printf("\n");
    }
    for (uint16_t k : all_response_keys()) {
        const LayoutDef* l = rsp_layout(k);
        printf("rsp 0x%04x %s words=%d..%d", k, l->name, l->min_words, l->max_words);
        for (const FieldDef& f : l->fields)
            printf(" %s=w%d:%u+%u%s", f.name, f.word, f.shift, f.width, f.is_signed ? "s" : "");
        printf("\n");
    }
    return 0;
}

// Sends one command line to a running simulator and prints its one-line reply. The exit code is 0
// when the reply begins with ok, 1 when it does not, and 2 when the command could not be
// delivered, so scripts can tell a refusal from a simulator that is not there.
static int ctl_client_main(int argc, char** argv) {
    if (argc < 4) {
        usage();
        return 2;
    }
    std::string line;
    for (int i = 3; i < argc; i++) line += std::string(i > 3 ? " " : "") + argv[i];
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because strcpy also writes the closing zero
    // byte.
    if (strlen(argv[2]) >= sizeof a.sun_path) {
        fprintf(stderr, "gps_chip_sim ctl: socket path too long\n");
        return 2;
    }
    strcpy(a.sun_path, argv[2]);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fprintf(stderr, "gps_chip_sim ctl: cannot reach %s: %s\n", argv[2], strerror(errno));
        return 2;
    }
    // The simulator acts on a line when it sees the line end; without it both sides would wait for
    // each other.
    line += "\n";
    if (write(s, line.data(), line.size()) != ssize_t(line.size())) return 2;
    std::string rep;
    // The reply is read byte by byte up to its line end. If the simulator closes the socket first,
    // the loop ends with what has arrived, and an empty reply counts as a failure below.
    char c;
    while (read(s, &c, 1) == 1 && c != '\n') rep += c;
    close(s);
    printf("%s\n", rep.c_str());
    return rep.rfind("ok", 0) == 0 ? 0 : 1;
}

// ---- the simulator -------------------------------------------------------------------------------

struct CtlClient {
    // Becomes -1 once the socket is closed, which marks the entry for removal at the end of the
    // round.
    int fd;
    // Received bytes that do not yet make a whole line; a command may arrive in several reads.
    std::string in;
};

// Subcommands return at once. Otherwise the options are read, the Sim is set up, the link and the
// control socket are opened, the ready report goes out and a single-threaded poll loop runs until
// a signal or a quit request. Setup stops at its first error, with exit code 2 for bad arguments
// or settings and 1 when a file, pty or socket cannot be had.
int main(int argc, char** argv) {
    if (argc >= 2) {
        std::string m = argv[1];
        if (m == "ctl") return ctl_client_main(argc, argv);
        if (m == "encode") return encode_main(argc, argv);
        if (m == "decode") return decode_main(argc, argv);
        if (m == "layouts") return layouts_main();
        if (m == "crc8") {
            std::vector<uint8_t> b;
            if (int r = hex_args(argc, argv, 2, &b)) return r;
            printf("0x%02x\n", crc8(b.data(), b.size()));
            return 0;
        }
    }
    char perr[256];
    // This comes after the subcommands, so encoding and decoding work whatever the platform
    // settings are.
    if (platform_check_settings(perr, sizeof perr) != 0) {
        fprintf(stderr, "gps_chip_sim: %s\n", perr);
        return 2;
    }
    std::string pty_link, tcp_host = "127.0.0.1", record_path, ctl_path, ready_path;
    // Stays -1 when no port is given, because 0 is a valid request.
    int tcp_port = -1;
    bool alt = false;
    std::vector<std::string> scenarios, faults;
    std::string personality;
    std::vector<std::string> sky_words;
    for (int i = 1; i < argc; i++) {
        std::string o = argv[i];
        // Takes the next argument as the option's value and moves i past it, so it must be called
        // once for an option. A missing value ends the program.
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "gps_chip_sim: %s needs a value\n", o.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (o == "--pty")
            pty_link = val();
        else if (o == "--tcp-listen") {
            std::string v = val();
            // The last colon separates host and port; without one the host stays at the loopback
            // address. Port 0 is allowed and lets the kernel choose a free one, which is then
            // reported.
            size_t c = v.rfind(':');
            if (c != std::string::npos) tcp_host = v.substr(0, c), v = v.substr(c + 1);
            int64_t p;
            if (!parse_num(v, &p) || p < 0 || p > 65535) {
                fprintf(stderr, "gps_chip_sim: bad port %s\n", v.c_str());
                return 2;
            }
            tcp_port = int(p);
        } else if (o == "--scenario")
            scenarios.push_back(val());
        else if (o == "--record")
            record_path = val();
        else if (o == "--ctl")
            ctl_path = val();
        else if (o == "--ready-file")
            ready_path = val();
        else if (o == "--alt-addr-base")
            alt = true;
        else if (o == "--fault")
            faults.push_back(val());
        else if (o == "--personality")
            personality = val();
        else if (o == "--chip")
            faults.push_back("chip " + val());
        else if (o == "--sky") {
            // A value may hold several words and the option may be repeated; the words pile up in
            // order and go to set_sky in one call.
            for (const std::string& w : split_words(val())) sky_words.push_back(w);
        } else if (o == "-h" || o == "--help") {
            usage();
            return 0;
        } else {
            fprintf(stderr, "gps_chip_sim: unknown option %s\n", o.c_str());
            usage();
            return 2;
        }
    }
    // Compares "no pty" with "no port": if the two are equal, either both options are missing or
    // both are present, and either way the link would not be settled.
    if (pty_link.empty() == (tcp_port < 0)) {
        fprintf(stderr, "gps_chip_sim: give exactly one of --pty and --tcp-listen\n");
        usage();
        return 2;
    }

    // The settings are applied in a fixed order, whatever their order on the command line: address
    // base, sky, personality, scenario files, then commands. It is all done before the link is
    // opened, so a host never meets a half-configured chip.
    Sim sim;
    sim.set_alt(alt);
    if (!sky_words.empty()) {
        std::string err;
        if (!sim.set_sky(sky_words, &err)) {
            fprintf(stderr, "gps_chip_sim: --sky: %s\n", err.c_str());
            return 2;
        }
        // The orbit fits take a good part of a second under the sanitizers; made at the
        // link's first truth record they held back the answer to the host's first reset,
        // which the host gives 1.5 s of its clock. Before the ready report they cost nothing.
        sim.sky()->sky().prepare();
    }
    if (!personality.empty()) {
        std::string rep;
        // Goes through the same command entry as the control socket, so the option and a later
        // control command are read alike.
        if (!sim.command("personality " + personality, platform_monotonic_ms(), &rep)) {
            fprintf(stderr, "gps_chip_sim: --personality: %s\n", rep.c_str());
            return 2;
        }
    }
    for (const std::string& s : scenarios) {
        std::string err;
        if (!sim.load_file(s, &err)) {
            fprintf(stderr, "gps_chip_sim: %s\n", err.c_str());
            return 2;
        }
    }
    // Holds the --fault commands and also the --chip values, which were stored with "chip " in
    // front. They run in the order given, and the first refusal ends the program.
    for (const std::string& f : faults) {
        std::string rep;
        if (!sim.command(f, platform_monotonic_ms(), &rep)) {
            fprintf(stderr, "gps_chip_sim: --fault \"%s\": %s\n", f.c_str(), rep.c_str());
            return 2;
        }
    }
    FILE* rec = nullptr;
    if (!record_path.empty()) {
        mkdirs_for(record_path);
        // Mode "w" empties an earlier recording. The Sim keeps using this handle while the loop
        // runs, so it is closed at the very end.
        rec = fopen(record_path.c_str(), "w");
        if (!rec) {
            fprintf(stderr, "gps_chip_sim: cannot write %s: %s\n", record_path.c_str(), strerror(errno));
            return 1;
        }
        sim.set_record(rec);
    }

    // Writing to a host or control client that has gone away would otherwise kill the process; now
    // write returns an error that the loop handles.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    std::string report, err;
    // link is the descriptor that carries chip bytes, either the pty's master side or the accepted
    // TCP connection, and -1 while no host is connected. slave belongs to pty mode and listener to
    // TCP mode; the loop uses listener >= 0 to tell the modes apart.
    int link = -1, slave = -1, listener = -1;
    if (!pty_link.empty()) {
        int m = posix_openpt(O_RDWR | O_NOCTTY);
        const char* name = m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0 ? ptsname(m) : nullptr;
        if (!name) {
            fprintf(stderr, "gps_chip_sim: pty: %s\n", strerror(errno));
            return 1;
        }
        // ptsname returns a buffer that its next call overwrites, so the name is copied.
        std::string pts = name;
        slave = open(pts.c_str(), O_RDWR | O_NOCTTY);  // our own hold keeps the pty alive between host opens
        if (slave >= 0) {
            struct termios t;
            if (tcgetattr(slave, &t) == 0) {
                // In its default mode the terminal would echo the chip's bytes back as if the host
                // had sent them, and would translate line ends. Raw mode lets binary frames pass
                // unchanged.
                cfmakeraw(&t);
                tcsetattr(slave, TCSANOW, &t);
            }
        }
        // A host that does not read must not stop the loop, because the control socket and the
        // simulated clock are served by the same thread.
        set_nonblock(m);
        if (!mkdirs_for(pty_link) || !clear_path(pty_link, false, &err) ||
            symlink(pts.c_str(), pty_link.c_str()) != 0) {
            fprintf(stderr, "gps_chip_sim: %s\n",
                    err.empty() ? ("symlink " + pty_link + ": " + strerror(errno)).c_str() : err.c_str());
            return 1;
        }
        link = m;
        report += "pty " + pty_link + " " + pts + "\n";
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(tcp_port));
        if (inet_pton(AF_INET, tcp_host.c_str(), &a.sin_addr) != 1) {
            fprintf(stderr, "gps_chip_sim: bad address %s\n", tcp_host.c_str());
            return 2;
        }
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets a restarted simulator bind the port while old connections are still winding down.
        // If socket failed, this call fails as well and the next condition reports it.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0) {
            fprintf(stderr, "gps_chip_sim: listen on %s:%d: %s\n", tcp_host.c_str(), tcp_port,
                    strerror(errno));
            return 1;
        }
        socklen_t al = sizeof a;
        // Asks for the port really bound, which differs from tcp_port when that was 0. The report
        // carries this number.
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &al);
        set_nonblock(listener);
        report += "tcp-listen " + tcp_host + " " + std::to_string(ntohs(a.sin_port)) + "\n";
    }
    int ctl = -1;
    if (!ctl_path.empty()) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (ctl_path.size() >= sizeof a.sun_path || !mkdirs_for(ctl_path) ||
            !clear_path(ctl_path, true, &err)) {
            fprintf(stderr, "gps_chip_sim: control socket %s: %s\n", ctl_path.c_str(),
                    err.empty() ? "path too long" : err.c_str());
            return 1;
        }
        strcpy(a.sun_path, ctl_path.c_str());
        ctl = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // bind creates the socket file with the permissions that the mask leaves, so the mask has
        // to be set before it: 077 leaves access to the owner alone. The old mask comes back right
        // after, so files made later are not affected.
        mode_t old = umask(077);
        bool ok =
            ctl >= 0 && bind(ctl, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(ctl, 8) == 0;
        umask(old);
        if (!ok) {
            fprintf(stderr, "gps_chip_sim: control socket %s: %s\n", ctl_path.c_str(), strerror(errno));
            return 1;
        }
        set_nonblock(ctl);
        report += "ctl-socket " + ctl_path + "\n";
    }
    fputs(report.c_str(), stdout);
    // Standard output is held back in a buffer when it goes to a pipe, and a program waiting for
    // the report would not see it.
    fflush(stdout);
    // Written after the link and the control socket are open, so whoever waits for this file can
    // connect at once.
    if (!ready_path.empty() && !toolutil::write_file_atomic(ready_path, report)) {
        fprintf(stderr, "gps_chip_sim: cannot write %s\n", ready_path.c_str());
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, TAG, "ready: %s", report.c_str());

    std::vector<CtlClient> clients;
    std::vector<uint8_t> partial;  // the part of the front piece not yet written
    // Kept apart from the buffer itself: while it is set, the rest of a begun piece goes out
    // before another is taken from the queue, so frames do not get mixed.
    bool partial_active = false;
    uint64_t last_input = 0;
    // Set by input and cleared when the Sim has been told of the pause, so a burst of input leads
    // to one report and not to one in each round.
    bool idle_pending = false;
    // Scaled milliseconds for one real millisecond. A scale of zero or less is replaced by 1,
    // since it is used as a divisor below.
    const double scale = platform_time_scale() > 0 ? platform_time_scale() : 1.0;

    while (!g_stop && !sim.quit_requested()) {
        uint64_t now = platform_monotonic_ms();
        // Brings the simulation up to the present first, so that output falling due by now is in
        // the queue before the writing starts.
        sim.catch_up(now);
        // With no TCP host connected, output is thrown away. Otherwise the queue would grow, and
        // the next host would first receive old frames.
        if (link < 0 && listener >= 0) sim.output().clear();
        // Write what is due, in order.
        bool want_out = false;
        while (link >= 0 && (partial_active || !sim.output().empty())) {
            if (!partial_active) {
                // Only the front of the queue is looked at; a piece that is not yet due also holds
                // back those behind it, which keeps the order.
                if (sim.output().front().due_ms > now) break;
                partial = std::move(sim.output().front().bytes);
                sim.output().pop_front();
                partial_active = true;
            }
            ssize_t w = partial.empty() ? 0 : write(link, partial.data(), partial.size());
            if (w < 0) {
                // A full link keeps the rest of the piece and asks poll to report when there is
                // room. Another error drops the piece, as a broken connection will not take it,
                // and leaves the closing to the read side.
                if (errno == EAGAIN || errno == EINTR)
                    want_out = true;
                else
                    partial.clear(), partial_active = false;
                break;
            }
            // A write may take just a part. The remaining bytes stay at the front for the next
            // round, which also waits for room.
            partial.erase(partial.begin(), partial.begin() + w);
            if (partial.empty())
                partial_active = false;
            else {
                want_out = true;
                break;
            }
        }
        // The order here is link, listener, control socket, clients, and the code after poll walks
        // the results with k in that same order and under the same conditions. A new descriptor
        // has to be added in both places.
        std::vector<pollfd> pf;
        if (link >= 0) pf.push_back({link, short(POLLIN | (want_out ? POLLOUT : 0)), 0});
        if (listener >= 0) pf.push_back({listener, POLLIN, 0});
        if (ctl >= 0) pf.push_back({ctl, POLLIN, 0});
        for (auto& c : clients) pf.push_back({c.fd, POLLIN, 0});
        int timeout = 200;
        uint64_t due = sim.next_due();
        if (due != UINT64_MAX) {
            // The due time is in scaled milliseconds and poll waits in real ones. At scale 10, an
            // event 100 ms ahead means 10 ms, plus 1 for the fraction cut off, so that the loop
            // does not wake too early and spin.
            double real = due > now ? double(due - now) / scale : 0;
            timeout = std::min(timeout, int(real) + (due > now ? 1 : 0));
        }
        if (idle_pending) {
            uint64_t r = real_ms();
            // Wakes when 20 ms of quiet are over: with the last input at 1000 and the time now
            // 1015, at most 5 ms are left.
            timeout = std::min(timeout, r >= last_input + 20 ? 0 : int(last_input + 20 - r));
        }
        int r = poll(pf.data(), pf.size(), timeout);
        if (r < 0) {
            // The loop condition is then tested again, which is where a stop signal takes effect.
            if (errno == EINTR) continue;
            perror("poll");
            break;
        }
        // Time has passed in poll, and the input below has to carry its time of arrival, not that
        // of the start of the round.
        now = platform_monotonic_ms();
        size_t k = 0;
        if (link >= 0) {
            short re = pf[k++].revents;
            if (re & POLLIN) {
                uint8_t buf[4096];
                ssize_t n = read(link, buf, sizeof buf);
                if (n > 0) {
                    sim.on_input(buf, size_t(n), now);
                    last_input = real_ms();
                    idle_pending = true;
                } else if (listener >= 0 && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
                    __android_log_print(ANDROID_LOG_INFO, TAG, "host connection closed");
                    sim.on_idle(now);
                    close(link);
                    link = -1;
                    // The unsent rest of a piece belongs to the old connection. If kept, it would
                    // reach the next host as a frame without its start.
                    partial_active = false;
                }
            } else if ((re & (POLLHUP | POLLERR)) && listener >= 0) {
                close(link);
                link = -1;
                partial_active = false;
            }
        }
        if (listener >= 0) {
            // k moves on whether or not there is an event, as the later entries would otherwise be
            // matched with the wrong descriptors.
            if (pf[k++].revents & POLLIN) {
                int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                // The chip has one link, so a second host is accepted and closed at once. Left
                // waiting, it would make poll return immediately in each round.
                if (fd >= 0 && link >= 0) {
                    __android_log_print(ANDROID_LOG_WARN, TAG, "second TCP host refused");
                    close(fd);
                } else if (fd >= 0) {
                    int one = 1;
                    // Sends small frames without waiting to fill a packet, so the timing of the
                    // simulated output is not blurred.
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    link = fd;
                    partial_active = false;
                    __android_log_print(ANDROID_LOG_INFO, TAG, "host connected over TCP");
                    sim.link_start(now);
                }
            }
        }
        if (ctl >= 0) {
            if (pf[k++].revents & POLLIN) {
                int fd = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) clients.push_back({fd, {}});
            }
        }
        // Clients accepted just now were not part of this poll. They sit at the end of the list,
        // so counting the results that are left skips them and the indexes of the older ones still
        // match.
        size_t nclients = pf.size() - k;
        for (size_t c = 0; c < nclients && c < clients.size(); c++) {
            if (!(pf[k + c].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[1024];
            ssize_t n = read(clients[c].fd, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                close(clients[c].fd);
                // The entry is only marked here. Removing it inside the loop would shift the later
                // clients against their poll results.
                clients[c].fd = -1;
                continue;
            }
            clients[c].in.append(buf, size_t(n));
            size_t nl;
            // One read may bring several lines or part of one. Complete lines are run in order and
            // answered with one line each, "ok" or "err" followed by the text if there is one; an
            // unfinished line waits for the next read.
            while ((nl = clients[c].in.find('\n')) != std::string::npos) {
                std::string line = clients[c].in.substr(0, nl);
                clients[c].in.erase(0, nl + 1);
                std::string rep;
                bool ok = sim.command(line, platform_monotonic_ms(), &rep);
                std::string out = (ok ? "ok" : "err") + (rep.empty() ? "" : " " + rep) + "\n";
                if (write(clients[c].fd, out.data(), out.size()) < 0) break;
            }
            if (clients[c].in.size() > 65536) {  // no line end in sight: not a client of ours
                close(clients[c].fd);
                clients[c].fd = -1;
            }
        }
        clients.erase(
            std::remove_if(clients.begin(), clients.end(), [](const CtlClient& c) { return c.fd < 0; }),
            clients.end());
        // After 20 ms of real time without input the Sim is told that the host has paused. New
        // input moves last_input forward, so a steady stream puts this off.
        if (idle_pending && real_ms() >= last_input + 20) {
            idle_pending = false;
            sim.on_idle(platform_monotonic_ms());
        }
    }
    for (auto& c : clients) close(c.fd);
    if (ctl >= 0) unlink(ctl_path.c_str());
    if (!pty_link.empty()) {
        // readlink does not add a closing zero byte, so one place is kept free for it.
        char target[256];
        ssize_t n = readlink(pty_link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            // The link is removed only if it still points to this process's pty, because a
            // simulator started later may have replaced it with its own. This has to come before
            // the master is closed, since ptsname needs it open.
            if (link >= 0 && ptsname(link) && strcmp(target, ptsname(link)) == 0) unlink(pty_link.c_str());
        }
    }
    if (slave >= 0) close(slave);
    if (link >= 0) close(link);
    // Closing also writes out what is still buffered, so the recording is complete after a normal
    // stop.
    if (rec) fclose(rec);
    return 0;
}
