// A2DP streaming at the clock's own pace (scale 1): the framework opens A2DP to the audio
// peer's sink, the audio HAL stand-in writes 60 s of a tone into the PCM socket, and the
// sink logs every media packet with its arrival time. Measured: SBC frames per second
// against 44100 / 128, the arrival jitter of the PCM periods (and the largest gap between
// packets), the SBC task's CPU per second of audio beside sbcenc's on the same PCM, and the
// daemon's CPU share while it streams. sbcenc is measured the way the task runs: fed the PCM
// the HAL wrote, one buffer a period, during the same minute (the task wakes 17 times a second
// on cold caches); its run over the whole file at once (warm, at whatever load that instant
// has) stands beside it. The packets must run in sequence with time stamps
// stepping by their frames, and sbcdec must decode the sink's frames whole.
// Beside the sink's arrival jitter stand the jitter of the daemon's own sends (the times the
// phone's controller took each period's first packet from it, from the emulator's btsnoop
// capture) and of the audio HAL's writes (each period's last buffer, from its log), so that
// the daemon's share of the jitter shows apart from the peers' and the loaded machine's.
// The daemon runs at its own trace level (A2DP_BENCH_TRC=5 turns the debug traces on, whose
// log writes then count in the SBC task's CPU).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemons.h"
#include "bench_report.h"

namespace {

using namespace bench_daemons;

constexpr int kSeconds = 60;
constexpr double kPeriodMs = 58.049846;  // one PCM buffer of 2560 frames
constexpr double kFrameRate = 44100.0 / 128;

struct Figures {
    double frames_per_s = 0, jitter_p99_ms = 0, max_gap_ms = 0, sbc_cpu_per_s = 0, sbcenc_cpu_per_s = 0,
           sbcenc_paced_cpu_per_s = 0, daemon_share = 0, send_jitter_p99_ms = 0, hal_jitter_p99_ms = 0,
           load = 0;
    size_t packets = 0;
    bool ok = false;
};
Figures g_fig;

// like bench_daemons::spawn, with standard output and error kept in `out`
pid_t spawn_out(const std::vector<std::string>& argv, const std::string& root, const std::string& out) {
    pid_t p = fork();
    if (p == 0) {
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        setenv("PLATFORM_LOG", (root + "/platform.log").c_str(), 1);
        setenv("PLATFORM_TIME_SCALE", "1", 1);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> v;
        for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        execvp(v[0], v.data());
        _exit(127);
    }
    return p;
}

std::string read_all(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// CPU seconds of one thread from the scheduler's own count (ns, /proc/.../schedstat): the
// clock-tick counts of stat hold only a few ticks of a task that runs 17 short bursts a second
double thread_cpu_s(pid_t pid, long tid) {
    std::istringstream in(
        read_all("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat"));
    unsigned long long ns = 0;
    if (!(in >> ns)) return -1;
    return (double)ns / 1e9;
}

// CPU seconds of a process (tid 0) or one of its threads, from /proc
double cpu_s(pid_t pid, long tid = 0) {
    std::string f = "/proc/" + std::to_string(pid) + (tid ? "/task/" + std::to_string(tid) : "") + "/stat";
    std::string s = read_all(f);
    size_t at = s.rfind(')');
    if (at == std::string::npos) return -1;
    std::istringstream in(s.substr(at + 2));
    std::string w;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> w; i++) {
        if (i == 14) ut = std::stoull(w);
        if (i == 15) st = std::stoull(w);
    }
    return (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
}

// the thread id of the one thread of a process of that name (the OS layer names its tasks'
// threads), or 0
long tid_named(pid_t pid, const std::string& name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    long tid = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string comm = read_all(dir + "/" + e->d_name + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != name) continue;
        if (tid != 0) {
            tid = -1;  // two of that name: neither is known to be the task
            break;
        }
        tid = atol(e->d_name);
    }
    closedir(d);
    return tid > 0 ? tid : 0;
}

// p99 of |t[i] - t[i-1] - period| in ms over a series of period times in ms
double jitter_p99(const std::vector<double>& t) {
    std::vector<double> j;
    for (size_t i = 1; i < t.size(); i++) j.push_back(std::fabs(t[i] - t[i - 1] - kPeriodMs));
    if (j.empty()) return 0;
    std::sort(j.begin(), j.end());
    return j[j.size() * 99 / 100];
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// From a btsnoop capture (H4) of the phone's controller: the time in ms at which it took each
// PCM period's first media packet from the daemon (RTP time stamp a multiple of 2560 from the
// first one), in order
std::vector<double> daemon_sends(const std::string& snoop) {
    const std::string s = read_all(snoop);
    std::vector<double> out;
    if (s.size() < 16 || s.compare(0, 8, std::string("btsnoop\0", 8)) != 0) return out;
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    bool first = true;
    uint32_t ts0 = 0;
    for (size_t at = 16; at + 24 <= s.size();) {
        const uint32_t incl = be32(b + at + 4), flags = be32(b + at + 8);
        const uint64_t us = (uint64_t)be32(b + at + 16) << 32 | be32(b + at + 20);
        const unsigned char* p = b + at + 24;
        at += 24 + incl;
        if (at > s.size()) break;
        // host to controller ACL data, a packet's start: H4 type, handle and length, L2CAP
        // length and channel, then RTP version 2 with its time stamp in bytes 4..7
        // (a media packet is large; a signalling message is short)
        if ((flags & 3) != 0 || incl < 100 || p[0] != 0x02 || ((p[2] >> 4) & 3) == 1 || (p[9] & 0xC0) != 0x80)
            continue;
        const uint32_t ts = be32(p + 9 + 4);
        if (first) {
            ts0 = ts;
            first = false;
        }
        if ((ts - ts0) % 2560 == 0) out.push_back((double)us / 1000.0);
    }
    return out;
}

// From the audio HAL's log: the real time in ms of the write that completed each PCM period
// (2560 frames), in order
std::vector<double> hal_periods(const std::string& log) {
    std::vector<double> out;
    std::regex re("^\\s*([0-9.]+)\\s+[0-9.]+ wrote frames \\d+-(\\d+)");
    std::istringstream in(read_all(log));
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, re) && (std::stoull(m[2]) + 1) % 2560 == 0)
            out.push_back(std::stod(m[1]));
    }
    return out;
}

constexpr size_t kPcmBuf = 10240;      // one PCM period as the daemon reads it
constexpr size_t kSbcFrameBytes = 83;  // joint stereo, 8 subbands, 16 blocks, bit pool 35

// The header of a Sun audio stream of 16-bit stereo 44.1 kHz PCM of the given data size
// (0xFFFFFFFF: unknown), which sbcenc takes
std::string au_header(uint32_t size) {
    std::string h;
    for (uint32_t v : {0x2E736E64u, 24u, size, 3u, 44100u, 2u})
        for (int sh = 24; sh >= 0; sh -= 8) h += (char)(v >> sh);
    return h;
}

// the little-endian PCM as the stream's big-endian samples
void swap16(std::string* s) {
    for (size_t i = 0; i + 1 < s->size(); i += 2) std::swap((*s)[i], (*s)[i + 1]);
}

double ru_cpu_s(const rusage& ru) {
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

// sbcenc, at the daemon's settings (joint stereo, 8 subbands, 16 blocks, bit pool 35, loudness),
// reading the stream from `in_fd` and writing its frames to `out`
pid_t spawn_sbcenc(int in_fd, const std::string& in_name, const std::string& out) {
    pid_t p = fork();
    if (p == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        if (in_fd >= 0) dup2(in_fd, 0);
        execlp("sbcenc", "sbcenc", "-j", "-s", "8", "-B", "16", "-b", "35", in_name.c_str(), (char*)nullptr);
        _exit(127);
    }
    return p;
}

// CPU seconds of a child that must exit with 0 and leave at least `min_bytes` of frames in
// `out`, or -1
double child_cpu(pid_t p, const std::string& out, double min_bytes) {
    int status = 0;
    rusage ru{};
    if (p <= 0 || wait4(p, &status, 0, &ru) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    struct stat st;
    if (stat(out.c_str(), &st) != 0 || st.st_size == 0 || (double)st.st_size < min_bytes) return -1;
    return ru_cpu_s(ru);
}

// CPU seconds per second of audio of sbcenc encoding the whole PCM file at once, the median of
// three runs (a single run of a few tens of ms varies by half with the machine's load)
double sbcenc_batch_cpu_per_s(const std::string& raw, const std::string& work) {
    std::string pcm = read_all(raw);
    if (pcm.size() < kPcmBuf) return -1;
    const std::string au = work + "/sent.au", out = work + "/ref.sbc";
    swap16(&pcm);
    {
        std::ofstream f(au, std::ios::binary);
        f << au_header((uint32_t)pcm.size()) << pcm;
    }
    const double audio_s = (double)pcm.size() / 4 / 44100;
    std::vector<double> per_s;
    for (int i = 0; i < 3; i++) {
        const double cpu =
            child_cpu(spawn_sbcenc(-1, au, out), out, (double)(pcm.size() / 512 - 1) * kSbcFrameBytes);
        if (cpu <= 0) return -1;
        per_s.push_back(cpu / audio_s);
    }
    std::sort(per_s.begin(), per_s.end());
    return per_s[1];
}

// sbcenc fed the PCM the HAL writes through a pipe at the daemon's own pace, one 10240-byte
// buffer a PCM period, while the daemon streams: it then runs over the same minute, at the same
// load and woken as often as the SBC task, with the task's cold caches and wake-ups, which a
// run over the whole file at once does not have.
class PacedSbcenc {
  public:
    bool start(const std::string& raw, const std::string& out) {
        out_ = out;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = spawn_sbcenc(fds[0], "-", out);
        close(fds[0]);
        if (pid_ <= 0) {
            close(fds[1]);
            return false;
        }
        wfd_ = fds[1];
        feeder_ = std::thread([this, raw] { feed(raw); });
        return true;
    }
    // Ends the feed (at the next period) and sbcenc; CPU seconds per second of audio fed, or -1
    double finish() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
        if (wfd_ >= 0) close(wfd_);
        wfd_ = -1;
        if (pid_ <= 0 || fed_ < 10 * kPcmBuf) {
            if (pid_ > 0) waitpid(pid_, nullptr, 0);
            return -1;
        }
        const double cpu = child_cpu(pid_, out_, (double)(fed_ / 512 - 1) * kSbcFrameBytes);
        pid_ = -1;
        return ok_ && cpu > 0 ? cpu / ((double)fed_ / 4 / 44100) : -1;
    }
    ~PacedSbcenc() {
        if (pid_ > 0) {
            stop_ = true;
            if (feeder_.joinable()) feeder_.join();
            if (wfd_ >= 0) close(wfd_);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    bool put(const std::string& s) {
        for (size_t at = 0; at < s.size();) {
            const ssize_t n = write(wfd_, s.data() + at, s.size() - at);
            if (n <= 0) return false;
            at += (size_t)n;
        }
        return true;
    }
    void feed(const std::string& raw) {
        ok_ = put(au_header(0xFFFFFFFFu));
        const int fd = open(raw.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ok_ = false;
        const auto period = std::chrono::nanoseconds((long long)(kPeriodMs * 1e6));
        auto next = std::chrono::steady_clock::now();
        std::string buf(kPcmBuf, '\0');
        while (ok_ && !stop_) {
            // a whole buffer, which the HAL (ahead of this feed) has written by now
            size_t got = 0;
            while (got < kPcmBuf && !stop_) {
                const ssize_t n = pread(fd, &buf[got], kPcmBuf - got, (off_t)(fed_ + got));
                if (n < 0) break;
                if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                got += (size_t)n;
            }
            if (got < kPcmBuf) break;
            std::string chunk = buf;
            swap16(&chunk);
            if (!put(chunk)) ok_ = false;
            fed_ += kPcmBuf;
            next += period;
            std::this_thread::sleep_until(next);
        }
        if (fd >= 0) close(fd);
    }

    std::string out_;
    pid_t pid_ = -1;
    int wfd_ = -1;
    std::thread feeder_;
    std::atomic<bool> stop_{false};
    bool ok_ = true;
    size_t fed_ = 0;
};

const char* stream_once(Figures* fig) {
    const std::string root = temp_root();
    const std::string dev = root + "/dev";
    (void)!system(("mkdir -p '" + dev + "' && : > '" + dev + "/uinput' && echo 'kind uinput' > '" + dev +
                   "/uinput.sim'")
                      .c_str());
    set_prop(root, "service.qntr.bt.activation", "1");
    set_prop(root, "persist.service.qntr.bt.mac", "00112200000a");
    if (const char* trc = getenv("A2DP_BENCH_TRC")) set_prop(root, "service.qntr.bt.TRC_BTAPP", trc);
    std::vector<pid_t> procs;
    auto done = [&](const char* why) {
        for (auto it = procs.rbegin(); it != procs.rend(); ++it) stop(*it);
        if (!getenv("A2DP_BENCH_KEEP")) (void)!system(("rm -rf '" + root + "'").c_str());
        return why;
    };
    procs.push_back(spawn_out(
        {EMU_BIN, "--ctl", root + "/emu.ctl", "--ready-file", root + "/emu.ready", "--pty", dev + "/ttyHS0",
         "--bdaddr", kA, "--btsnoop", root + "/phone.snoop", "--tcp-listen", "127.0.0.1:0", "--bdaddr", kB},
        root, root + "/emu.out"));
    if (!wait_for([&] { return access((root + "/emu.ready").c_str(), F_OK) == 0; }))
        return done("the emulator did not come up");
    int port = 0;
    {
        std::istringstream in(read_all(root + "/emu.ready"));
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string w1, n, kind, host;
            int p = 0;
            w >> w1 >> n >> kind >> host >> p;
            if (w1 == "ctl" && kind == "tcp-listen") port = p;
        }
    }
    if (port == 0) return done("the emulator gave no TCP controller");
    const pid_t vmkd = spawn_out({VMKD_BIN, "-hp", "/dev/ttyHS0"}, root, root + "/vmkd.out");
    procs.push_back(vmkd);
    const std::string log = root + "/platform.log";
    if (!wait_for([&] { return !lines_with(log, "Advanced Audio enabled").empty(); }, 30000))
        return done("the daemon's AV module did not come up");
    emu_ctl(root + "/emu.ctl", "0:scan 3");
    // the sink keeps every packet; its script ends a little after the last one
    const int packets = (int)(kSeconds * kFrameRate / (20.0 / 3)) - 20;
    std::ofstream(root + "/peer.txt")
        << "media-count -t " << (kSeconds + 60) * 1000 << " " << packets << "\nwait 2000\n";
    procs.push_back(spawn_out(
        {"python3", PEER_PY, "--emu", "127.0.0.1:" + std::to_string(port), "--script", root + "/peer.txt",
         "--log", root + "/peer.log", "--timeout", "30000", "--a2dp-sink", "--media", root + "/media.sbc"},
        root, root + "/peer.out"));
    if (!wait_for([&] { return read_all(root + "/peer.log").find(" up ") != std::string::npos; }))
        return done("the sink did not come up");
    procs.push_back(
        spawn_out({FWC_BIN, "-t", "60000", "connect a", "register a DTUN", std::string("av-open a ") + kB,
                   "av-wait a event=open status=0 path=/data/inc_data_path timeout=30000",
                   "av-wait a event=start status=0 timeout=30000"},
                  root, root + "/fwc.out"));
    if (!wait_for(
            [&] { return read_all(root + "/fwc.out").find("event=open status=0") != std::string::npos; },
            30000))
        return done("the framework was not told of the open");
    procs.push_back(spawn_out({"python3", HAL_PY, "--tone", "1000", "--seconds", std::to_string(kSeconds),
                               "--no-stdin", "--copy", root + "/sent.raw", "--log", root + "/hal.log"},
                              root, root + "/hal.out"));
    // CPU from the first packet on, to the end of the HAL's audio
    if (!wait_for([&] { return read_all(root + "/peer.log").find("media seq") != std::string::npos; }, 30000))
        return done("nothing was encoded");
    const long sbc_tid = tid_named(vmkd, "SBC");
    if (sbc_tid == 0) return done("the daemon has no SBC task thread");
    const double sbc0 = thread_cpu_s(vmkd, sbc_tid), all0 = cpu_s(vmkd);
    if (sbc0 < 0) return done("the SBC task's CPU time cannot be read");
    const auto t0 = std::chrono::steady_clock::now();
    PacedSbcenc paced;
    if (!paced.start(root + "/sent.raw", root + "/ref_paced.sbc")) return done("sbcenc did not start");
    if (!wait_for([&] { return read_all(root + "/hal.out").find("end ") != std::string::npos; },
                  (kSeconds + 30) * 1000))
        return done("the HAL did not write its audio");
    const double sbc1 = thread_cpu_s(vmkd, sbc_tid), all1 = cpu_s(vmkd);
    fig->sbcenc_paced_cpu_per_s = paced.finish();
    if (fig->sbcenc_paced_cpu_per_s <= 0) return done("sbcenc did not encode the PCM fed at the pace");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int status = -1;
    const pid_t peer = procs[2];
    if (!wait_for([&] { return waitpid(peer, &status, WNOHANG) == peer; }, 90000) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return done("the sink did not receive the stream");
    procs.erase(procs.begin() + 2);

    // the packets: in sequence, time stamps stepping by frames x 128, frames as said
    std::regex re("^\\s*([0-9.]+) media seq (\\d+) ts (\\d+) .* frames (\\d+) sbc (\\d+)");
    std::vector<double> at;
    std::vector<long> ts, frames;
    {
        std::istringstream in(read_all(root + "/peer.log"));
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (!std::regex_search(l, m, re)) continue;
            if (m[4] != m[5]) return done("a packet's payload header does not count its frames");
            if (!ts.empty() && std::stol(m[3]) - ts.back() != frames.back() * 128)
                return done("the time stamps do not step by the frames");
            at.push_back(std::stod(m[1]));
            ts.push_back(std::stol(m[3]));
            frames.push_back(std::stol(m[4]));
        }
    }
    if ((int)at.size() < packets) return done("fewer packets than the audio holds");
    long all_frames = 0;
    for (size_t i = 0; i + 1 < frames.size(); i++) all_frames += frames[i];
    fig->packets = at.size();
    // the steady rate: from the tenth PCM period's first packet (the start reads two buffers
    // at once) to the last period's first packet
    {
        std::vector<size_t> firsts;
        for (size_t i = 0; i < at.size(); i++)
            if ((ts[i] - ts[0]) % 2560 == 0) firsts.push_back(i);
        if (firsts.size() < 20) return done("too few PCM periods");
        const size_t a = firsts[10], b = firsts.back();
        fig->frames_per_s = (double)(ts[b] - ts[a]) / 128 / ((at[b] - at[a]) / 1000.0);
    }
    // the first packet of each PCM period (2560 samples) against the period
    std::vector<double> jitter;
    double prev = -1;
    for (size_t i = 0; i < at.size(); i++) {
        if (i > 0) fig->max_gap_ms = std::max(fig->max_gap_ms, at[i] - at[i - 1]);
        if ((ts[i] - ts[0]) % 2560 != 0) continue;
        if (prev >= 0) jitter.push_back(std::fabs(at[i] - prev - kPeriodMs));
        prev = at[i];
    }
    if (jitter.size() < 100) return done("too few PCM periods");
    std::sort(jitter.begin(), jitter.end());
    fig->jitter_p99_ms = jitter[jitter.size() * 99 / 100];
    // the same periods as the daemon sent them, and as the HAL wrote them
    const std::vector<double> sends = daemon_sends(root + "/phone.snoop");
    if (sends.size() + 5 < jitter.size()) return done("the capture lacks the daemon's media packets");
    fig->send_jitter_p99_ms = jitter_p99(sends);
    fig->hal_jitter_p99_ms = jitter_p99(hal_periods(root + "/hal.log"));
    {
        std::istringstream in(read_all("/proc/loadavg"));
        in >> fig->load;
    }
    // sbcdec decodes the sink's frames whole
    std::string dec = root + "/received.au";
    if (system(("sbcdec -f '" + dec + "' '" + root + "/media.sbc' > /dev/null 2>&1").c_str()) != 0)
        return done("sbcdec did not decode the sink's frames");
    struct stat st;
    const double want = (double)all_frames * 128 * 4;
    if (stat(dec.c_str(), &st) != 0 || st.st_size < want)
        return done("sbcdec decoded fewer samples than were sent");
    fig->sbc_cpu_per_s = (sbc1 - sbc0) / wall;
    fig->daemon_share = (all1 - all0) / wall;
    fig->sbcenc_cpu_per_s = sbcenc_batch_cpu_per_s(root + "/sent.raw", root);
    if (fig->sbcenc_cpu_per_s <= 0) return done("sbcenc did not encode the sent PCM");
    fig->ok = true;
    return done(nullptr);
}

void BM_StreamToTheSink(benchmark::State& st) {
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        const char* why = stream_once(&g_fig);
        if (why) {
            st.SkipWithError(why);
            return;
        }
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        st.counters["frames_per_s"] = g_fig.frames_per_s;
        st.counters["jitter_p99_ms"] = g_fig.jitter_p99_ms;
        st.counters["max_gap_ms"] = g_fig.max_gap_ms;
    }
}
BENCHMARK(BM_StreamToTheSink)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // an sbcenc that ends early fails its feed's write instead
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const Figures& f = g_fig;
    if (f.ok) {
        char line[240];
        snprintf(
            line, sizeof line,
            "%d s of a tone: %zu packets, %.3f SBC frames/s (44100/128 = %.3f), period jitter p99 %.2f ms, "
            "largest gap %.1f ms",
            kSeconds, f.packets, f.frames_per_s, kFrameRate, f.jitter_p99_ms, f.max_gap_ms);
        rep.note(line);
        snprintf(line, sizeof line,
                 "period jitter p99: the daemon's sends %.2f ms, the HAL's writes %.2f ms, the sink's "
                 "arrivals %.2f ms (load average %.2f)",
                 f.send_jitter_p99_ms, f.hal_jitter_p99_ms, f.jitter_p99_ms, f.load);
        rep.note(line);
        snprintf(line, sizeof line,
                 "CPU per second of audio: the SBC task %.1f us, sbcenc fed at the same pace %.1f us, sbcenc "
                 "over the whole file %.1f us; the daemon's CPU share %.2f %%",
                 1e6 * f.sbc_cpu_per_s, 1e6 * f.sbcenc_paced_cpu_per_s, 1e6 * f.sbcenc_cpu_per_s,
                 100 * f.daemon_share);
        rep.note(line);
    }
    // (an exact rate still reads as measured)
    rep.ratio("SBC frames per second off 44100/128, in %",
              f.ok ? std::max(100 * std::fabs(f.frames_per_s / kFrameRate - 1), 1e-6) : 0, true, 0.1);
    rep.ratio("arrival jitter of the PCM periods, p99 in ms", f.ok ? std::max(f.jitter_p99_ms, 0.001) : 0,
              true, 2.0);
    rep.ratio("largest gap between packets in PCM periods", f.ok ? f.max_gap_ms / kPeriodMs : 0, true, 2.0);
    rep.ratio("SBC task CPU per second of audio / sbcenc's on the same PCM at the same pace",
              f.ok ? std::max(f.sbc_cpu_per_s, 1e-6) / f.sbcenc_paced_cpu_per_s : 0, true, 1.5);
    rep.info("SBC task CPU per second of audio / sbcenc's over the whole file at once",
             f.ok ? std::max(f.sbc_cpu_per_s, 1e-6) / f.sbcenc_cpu_per_s : 0);
    rep.info("the daemon's CPU share while streaming", f.ok ? std::max(f.daemon_share, 1e-6) : 0);
    rep.info("jitter of the daemon's sends of the PCM periods, p99 in ms",
             f.ok ? std::max(f.send_jitter_p99_ms, 0.001) : 0);
    return rep.finish();
}
