// bt_framework_client: a scriptable stand-in for the Bluetooth framework's client
// library. It runs steps in order (from the command line or a file) on named control
// connections and data channels, and stops at the first step whose expectation fails.
// See README.md.
#include <errno.h>
#include <signal.h>
#include <platform/platform.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ag.h"
#include "av.h"
#include "dg.h"
#include "dm.h"
#include "fm.h"
#include "fmtx.h"
#include "ftps.h"
#include "mse.h"
#include "fwc.h"
#include "opp.h"
#include "xfer.h"

using namespace fwc;

namespace {

// Used for printed lines and failure texts alone; no step finds a frame by this name. An id that
// the table lacks prints as "?" beside its number, so a new message works without an entry here.
const char* msg_name(uint16_t id) {
    static const struct {
        uint16_t id;
        const char* n;
    } t[] = {{0x1001, "REGISTER_SUBSYS_REQ"},
             {0x1002, "REGISTER_SUBSYS_RSP"},
             {0x1003, "UNREGISTER_SUBSYS_REQ"},
             {0x1004, "UNREGISTER_SUBSYS_RSP"},
             {0x1005, "CONNECT_REQ"},
             {0x1006, "CONNECT_RSP"},
             {0x1007, "CONNECT_IND"},
             {0x1008, "DISCONNECT_REQ"},
             {0x1009, "DISCONNECT_RSP"},
             {0x100A, "DISCONNECT_IND"},
             {0x100B, "LISTEN_REQ"},
             {0x100C, "SET_CONFIG"},
             {0x100D, "GET_CONFIG"},
             {0x1012, "CONNECT_IND_ACK"},
             {0x1014, "NOTIFY_SLC_ESTABLISHED"},
             {0x1102, "DTUN_METHOD_CALL"},
             {0x1103, "DTUN_SIGNAL_EVT"},
             {0x1163, "TST_SET_TESTMODE"},
             {0x1164, "TST_GET_TST_STATE"},
             {0x1165, "TST_TX_RX_TEST"},
             {0x1166, "TST_SEND_TST_CMD"},
             {0x11A6, "DM_CMD"},
             {0x11E8, "TST_SET_TESTMODE_RSP"},
             {0x11E9, "TST_GET_TST_STATE_RSP"},
             {0x11EA, "TST_TX_RX_TEST_RSP"},
             {0x11EB, "TST_SEND_TST_CMD_RSP"},
             {0x121C, "DM_EVT"}};
    for (auto& e : t)
        if (e.id == id) return e.n;
    return "?";
}

// Taken from the monotonic clock, so a change of the system time cannot stretch or cut a wait. A
// value has meaning only when compared with another one from here.
uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Frames carry numbers low byte first whatever the host's order, so they are put together from
// single bytes: 2E 01 reads as 0x012E. The caller must have checked that the bytes are there.
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The inverse of get32: 0x2540 is appended as 40 25 00 00.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// One control connection. pump() feeds reader from the socket and moves complete frames into
// queue, the waiting steps take frames out of queue, and report_unread() prints what is left. The
// policies below are applied inside pump(), so they work during any step that reads, not just
// during a wait on this connection.
struct Conn {
    int fd = -1;
    FrameReader reader;
    // In order of arrival. A wait may take a frame from the middle, and the ones it passes over
    // keep their places for later steps.
    std::deque<Frame> queue;
    // Set when recv() reports the end or an error. pump() then leaves the descriptor out, but it
    // stays open until a step or the destructor closes it, and frames already queued can still be
    // taken.
    bool eof = false;
    int sub = -1;  // the subsystem this connection registered, for the log
    std::string name;
    // Automatic answers to the daemon's requests: "" none; PIN text or "refuse"; 1/0
    // accept/refuse; an authorisation response.
    std::string auto_pin;
    int auto_confirm = -1;
    // -1 sends nothing, 0 answers "always", 1 "once" and 2 "refuse". dm-auto writes these numbers
    // and auto_answer() reads them, so both must change together.
    int auto_authorize = -1;
    // Access requests of the file transfer and object push servers: the policies that
    // answer them as they arrive, and the last one a waiting step took (for the answer steps).
    struct Access {
        xfer::Policies autos;
        // The bytes of the request that a -wait step took last; ftps-answer and op-answer build
        // their answers from them.
        Bytes last;
        // Not cleared after an answer, so a second answer step answers the same request again.
        bool have = false;
    } ftps_access, op_access;
    // The message store that answers the message access server's requests on this connection.
    std::unique_ptr<mse::Store> store;
    // Built on *store, and therefore declared after it: members are destroyed in reverse order, so
    // the responder goes before its store.
    std::unique_ptr<mse::Responder> mse;
};

// A data channel. listen is set between listening and accepting, fd once there is a peer, and -1
// means none. in collects what pump() reads until data-expect removes it from the front; it is a
// plain byte stream and does not keep the borders between the peer's writes.
struct Data {
    int fd = -1;
    int listen = -1;
    Bytes in;
    bool eof = false;
};

// Ends the run: main() prints its text with the step, lists the unread frames and returns 1. It is
// the only exception type caught there, so a step should report each failure through it.
class Fail : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// No lock guards the maps, as everything runs on the caller's thread. The sockets are read in
// pump() alone, so frames that come while a step merely writes stay in the socket until a later
// step pumps.
class Client {
  public:
    uint32_t timeout_ms = 5000;
    std::map<std::string, std::unique_ptr<Conn>> conns;
    std::map<std::string, std::unique_ptr<Data>> datas;

    // Steps that close a descriptor earlier either erase the entry or set listen to -1, which
    // keeps this from closing the same number a second time.
    ~Client() {
        for (auto& [n, c] : conns)
            if (c->fd >= 0) close(c->fd);
        for (auto& [n, d] : datas) {
            if (d->fd >= 0) close(d->fd);
            if (d->listen >= 0) close(d->listen);
        }
    }

    void run(const std::vector<std::string>& w);
    void report_unread();

  private:
    // The reference holds until a close or midframe step erases the connection. Data channels have
    // a map of their own, so one name may stand for a connection and a channel at once.
    Conn& conn(const std::string& n) {
        auto it = conns.find(n);
        if (it == conns.end()) throw Fail("no connection " + n);
        return *it->second;
    }
    Data& data(const std::string& n) {
        auto it = datas.find(n);
        if (it == datas.end()) throw Fail("no data channel " + n);
        return *it->second;
    }
    void pump(int wait_ms);
    bool wait_frame(Conn& c, uint16_t id, const std::string& prefix, uint32_t limit, Frame* out,
                    bool tunnel_sig = false, uint16_t sig = 0);
    void write_all(int fd, const Bytes& b, const char* what);
    // Test requests that must stay unanswered: nothing with that id within a second.
    void expect_no_answer(Conn& c, uint16_t id, const std::string& name) {
        Frame f;
        // "*" takes any payload, so an answer still queued from an earlier request counts as well.
        // A connection that closes ends the wait early and passes as no answer.
        if (wait_frame(c, id, "*", 1000, &f)) {
            print_frame(name, f);
            throw Fail("an answer arrived");
        }
        printf("%s: no answer, as expected\n", name.c_str());
    }
    void print_frame(const std::string& name, const Frame& f);
    void auto_answer(Conn& c, const Frame& f);
    bool wait_queued(Conn& c, const std::function<bool(const Frame&)>& take, uint32_t limit, Frame* out);
    bool wait_dm(Conn& c, uint16_t sig, const std::vector<dm::Match>& m, uint32_t limit, Frame* out);
    bool wait_fm(Conn& c, const msgset::Set& set, uint16_t id, const std::vector<dm::Match>& m,
                 uint32_t limit, Frame* out);
    void fm_step(const std::vector<std::string>& w, const msgset::Set& set, const std::string& word,
                 const char* what);
    bool wait_dg(Conn& c, uint16_t id, const std::vector<dm::Match>& m, uint32_t limit, Frame* out);
    void dg_step(const std::vector<std::string>& w);
    void matched_wait(const std::vector<std::string>& w, bool wait, const std::string& none,
                      const char* arrived,
                      const std::function<bool(const std::vector<dm::Match>&, uint32_t, Frame*)>& find);
    void bt_switch(bool on, const std::vector<std::string>& w);
    void run_ag(const std::vector<std::string>& w);
    void auto_answer_access(Conn& c, const Frame& f);
    void answer_access(Conn& c, bool ftps, const Bytes& request, const xfer::Policy& p, const char* how);
    void spacing(const std::vector<std::string>& w,
                 const std::function<bool(const Frame&, dm::Signal*)>& decode);
    using Decoder = std::function<bool(const Frame&, dm::Signal*, Bytes* request)>;
    void decoded_wait(const std::vector<std::string>& w, const Decoder& dec, bool is_access,
                      Conn::Access* keep);
    void policy_step(const std::vector<std::string>& w, bool is_ftps);
    void ftps_step(const std::vector<std::string>& w);
    void op_step(const std::vector<std::string>& w);
    void av_step(const std::vector<std::string>& w);
    void mse_step(const std::vector<std::string>& w);
};

// An access operation by name where it has one: "put", "pull", or the number.
std::string op_label(bool is_ftps, int op) {
    const char* n = is_ftps ? ftps::op_name(uint64_t(op)) : op == 1 ? "push" : op == 2 ? "pull" : nullptr;
    return n ? n : std::to_string(op);
}

// Hex may be split into words for reading: 0a 0b is joined to 0a0b. With no word from i on the
// result is an empty string, as when an optional HEX is left out.
std::string payload_of(const std::vector<std::string>& w, size_t i) {
    std::string s;
    for (size_t k = i; k < w.size(); k++) s += w[k];
    return s;
}

// Refuses a value that does not fit instead of cutting it: 65536 fails here, where a plain cast
// would give 0. what names the field in the failure text.
uint16_t num16(const std::string& s, const char* what) {
    uint64_t v;
    if (!parse_num(s, &v) || v > 0xFFFF) throw Fail(std::string("bad ") + what + " " + s);
    return uint16_t(v);
}

uint32_t num32(const std::string& s, const char* what) {
    uint64_t v;
    if (!parse_num(s, &v) || v > 0xFFFFFFFFull) throw Fail(std::string("bad ") + what + " " + s);
    return uint32_t(v);
}

uint16_t subnum(const std::string& s) {
    int v = sub_by_name(s);
    if (v < 0) throw Fail("bad subsystem " + s);
    return uint16_t(v);
}

Bytes hexarg(const std::string& s) {
    Bytes b;
    if (!parse_hex(s, &b)) throw Fail("bad hex " + s);
    return b;
}

// The number is just the end of a name in the abstract local socket namespace, not a network port:
// 9000 gives a name ending in ".9000". Control connections and data channels share this scheme.
std::string port_name(unsigned port) {
    return "qntr.bt.vmkif." + std::to_string(port);
}

// Sends all of b or throws. A stream socket may take only a part, so off moves on by what was
// accepted: if 600 of 1000 bytes go out, the next call offers the other 400.
void Client::write_all(int fd, const Bytes& b, const char* what) {
    size_t off = 0;
    while (off < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error. Without it SIGPIPE would end
        // the program before it could print which step failed.
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Fail(std::string(what) + ": write failed: " + strerror(errno));
        off += size_t(n);
    }
}

// Prints the raw frame first and then a line from each decoder that recognises it, so a frame that
// none of them knows still shows in full.
void Client::print_frame(const std::string& name, const Frame& f) {
    printf("%s: rx 0x%04X %s sub=%u(%s) len=%u payload=%s\n", name.c_str(), f.id, msg_name(f.id), f.sub,
           sub_name(f.sub), f.len, to_hex(f.payload).c_str());
    uint16_t tid;
    Bytes body;
    // Calls and signals share the tunnel form, an id and a body. If the payload does not parse,
    // this line is left out and the raw payload above has to do.
    if ((f.id == 0x1103 || f.id == 0x1102) && parse_tunnel(f.payload, &tid, &body))
        printf("%s:   tunnel id=%u len=%zu body=%s\n", name.c_str(), tid, body.size(), to_hex(body).c_str());
    dm::Signal s;
    // Device manager, object push and audio streaming signals all arrive as 0x1103, so the tunnel
    // id inside decides which of the next three decoders accepts the body.
    if (f.id == 0x1103 && parse_tunnel(f.payload, &tid, &body) && dm::decode_signal(tid, body, &s))
        printf("%s:   sig %s\n", name.c_str(), dm::format_signal(s).c_str());
    if (f.id == 0x1103 && parse_tunnel(f.payload, &tid, &body) && opp::decode_signal(tid, body, &s))
        printf("%s:   sig %s\n", name.c_str(), opp::format_signal(s).c_str());
    if (f.id == 0x1103 && parse_tunnel(f.payload, &tid, &body) && av::decode_signal(tid, body, &s))
        printf("%s:   sig %s\n", name.c_str(), av::format_signal(s).c_str());
    if (f.sub == fm::kSubFm && fm::decode(f.id, f.payload, &s))
        printf("%s:   fm %s\n", name.c_str(), fm::format(s).c_str());
    if (f.sub == fmtx::kSubFmtx && msgset::decode(fmtx::set(), f.id, f.payload, &s))
        printf("%s:   fmtx %s\n", name.c_str(), msgset::format(s).c_str());
    if (f.sub == mse::kSubMse && mse::decode(f.id, f.payload, &s))
        printf("%s:   mse %s\n", name.c_str(), mse::format(s).c_str());
    if (f.sub == ftps::kSubFtps && ftps::decode(f.id, f.payload, &s))
        printf("%s:   ftps %s\n", name.c_str(), ftps::format(s).c_str());
    if ((f.sub == dg::kSubSpp || f.sub == dg::kSubDun || f.sub == dg::kSubBts) &&
        dg::decode(f.id, f.payload, &s))
        printf("%s:   dg %s\n", name.c_str(), dg::format(s).c_str());
}

// The framework's answers to pairing requests, sent as soon as the request is read.
void Client::auto_answer(Conn& c, const Frame& f) {
    // The access policies, the message store and the pairing policies see the frame in turn. All
    // this happens before the frame is queued, so a later wait still finds a request that was
    // answered here.
    auto_answer_access(c, f);
    mse::Responder::Out o;
    // One request may call for several frames, which go out in the order the responder lists them.
    // Each is decoded again just for printing.
    if (c.mse && f.sub == mse::kSubMse && c.mse->handle(f.id, f.payload, &o)) {
        for (auto& l : o.lines) printf("%s: mse %s\n", c.name.c_str(), l.c_str());
        for (auto& [id, p] : o.frames) {
            write_all(c.fd, frame_bytes(id, mse::kSubMse, p), c.name.c_str());
            dm::Signal s;
            mse::decode(id, p, &s);
            printf("%s: mse answer %s\n", c.name.c_str(), mse::format(s).c_str());
        }
        fflush(stdout);
    }
    uint16_t tid;
    Bytes body;
    dm::Signal s;
    if (f.id != 0x1103 || !parse_tunnel(f.payload, &tid, &body) || !dm::decode_signal(tid, body, &s)) return;
    const dm::Field* a = s.get("addr");
    // An answer starts with the address from the request, so a signal without one cannot be
    // answered. A short signal may lack fields that are read below, such as the service, and is
    // skipped too.
    if (!a || s.get("short")) return;
    std::vector<std::string> args = {a->value};
    std::string step;
    // Signal 49 asks for a PIN, 53 for a confirmation and 50 for an authorisation. Without a
    // policy for its kind the request simply goes to the queue, where the script can wait for it
    // and answer by a step.
    if (tid == 49 && !c.auto_pin.empty()) {
        step = c.auto_pin == "refuse" ? "dm-pin-refuse" : "dm-pin";
        if (step == "dm-pin") args.push_back(c.auto_pin);
    } else if (tid == 53 && c.auto_confirm >= 0) {
        step = "dm-confirm";
        args.push_back(c.auto_confirm ? "accept" : "refuse");
    } else if (tid == 50 && c.auto_authorize >= 0) {
        step = "dm-authorize";
        // The service is copied from the request, so the answer names the one that was asked
        // about.
        args.push_back(s.get("service")->value);
        args.push_back(c.auto_authorize == 0 ? "always" : c.auto_authorize == 1 ? "once" : "refuse");
    } else {
        return;
    }
    uint16_t id;
    Bytes p;
    std::string err;
    // Goes through the same encoder as the scripted steps. dm-auto does not try the PIN out, so
    // one that the encoder refuses fails the run only when a request arrives.
    if (!dm::encode(step, args, &id, &p, &err)) throw Fail("automatic answer: " + err);
    write_all(c.fd, frame_bytes(0x1102, 2, tunnel_bytes(id, p)), c.name.c_str());
    std::string line;
    for (auto& x : args) line += " " + x;
    printf("%s: auto %s%s\n", c.name.c_str(), step.c_str(), line.c_str());
}

// Reads whatever is there on every connection and data channel, waiting at most wait_ms.
void Client::pump(int wait_ms) {
    // pf and who run in parallel: who[i] tells which object pf[i] belongs to, 0 for a Conn and 1
    // for a Data. The raw pointers hold because nothing called from here adds or removes
    // connections or channels; keep it so in the automatic answers.
    std::vector<pollfd> pf;
    std::vector<std::pair<int, void*>> who;
    // A descriptor at its end would make poll() return at once every time, so those with eof set
    // are left out.
    for (auto& [n, c] : conns)
        if (c->fd >= 0 && !c->eof) pf.push_back({c->fd, POLLIN, 0}), who.push_back({0, c.get()});
    for (auto& [n, d] : datas)
        if (d->fd >= 0 && !d->eof) pf.push_back({d->fd, POLLIN, 0}), who.push_back({1, d.get()});
    // With nothing to poll, a caller that loops until a deadline would spin, so this sleeps for up
    // to 20 ms. With wait_ms 0 it returns at once.
    if (pf.empty()) {
        if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 20)));
        return;
    }
    // A time-out and an interrupted poll both go back to the caller, whose loop checks its own
    // deadline and calls again.
    if (poll(pf.data(), pf.size(), wait_ms) <= 0) return;
    for (size_t i = 0; i < pf.size(); i++) {
        if (!pf[i].revents) continue;
        uint8_t buf[8192];
        // One read of up to 8192 bytes for each ready descriptor; what is left waits for the next
        // call. MSG_DONTWAIT keeps a descriptor that has nothing after all from holding up the
        // others.
        ssize_t n = recv(pf[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (who[i].first == 0) {
            Conn* c = static_cast<Conn*>(who[i].second);
            // Zero is an orderly close, a negative value an error other than the two above. Both
            // count as the end of the connection.
            if (n <= 0) {
                c->eof = true;
                continue;
            }
            // A read may stop in the middle of a frame or hold several. The reader keeps an
            // unfinished one for the next feed, and the loop runs until no complete frame is left.
            c->reader.feed(buf, size_t(n));
            Frame f;
            while (c->reader.next(&f)) {
                // The time of reading, not of sending: frames that piled up in the socket during
                // an earlier step get nearly the same stamp. spacing() measures with these stamps.
                f.rx_ms = now_ms();
                // Has to come before the push, which moves the contents out of f.
                auto_answer(*c, f);
                c->queue.push_back(std::move(f));
            }
        } else {
            Data* d = static_cast<Data*>(who[i].second);
            if (n <= 0) {
                d->eof = true;
                continue;
            }
            d->in.insert(d->in.end(), buf, buf + n);
        }
    }
}

// Waits for the first queued or arriving frame with the id (and, for signals, the tunnel
// id) whose payload starts with prefix ("*" or "" for any); other frames stay queued.
bool Client::wait_frame(Conn& c, uint16_t id, const std::string& prefix, uint32_t limit, Frame* out,
                        bool tunnel_sig, uint16_t sig) {
    Bytes want;
    bool any = prefix.empty() || prefix == "*";
    // Parsed before any waiting, so bad hex fails the step at once and not after the time-out.
    if (!any) want = hexarg(prefix);
    uint64_t end = now_ms() + limit;
    for (;;) {
        // The whole queue is searched again after each pump(), which may have added several
        // frames. The search comes before the look at the clock, so a limit of 0 still finds a
        // frame that is already there.
        for (auto it = c.queue.begin(); it != c.queue.end(); ++it) {
            if (it->id != id) continue;
            const Bytes* body = &it->payload;
            Bytes tb;
            // For a signal the prefix is compared with the body inside the tunnel. tb is declared
            // outside this block because body still points to it below.
            if (tunnel_sig) {
                uint16_t tid;
                if (!parse_tunnel(it->payload, &tid, &tb))
                    throw Fail("malformed tunnel signal: " + to_hex(it->payload));
                if (tid != sig) continue;
                body = &tb;
            }
            // The size test guards std::equal, which would otherwise read past a body shorter than
            // the prefix. The prefix 0102 accepts 010203 but not 01.
            if (!any && (body->size() < want.size() || !std::equal(want.begin(), want.end(), body->begin())))
                continue;
            *out = std::move(*it);
            c.queue.erase(it);
            return true;
        }
        uint64_t now = now_ms();
        // A connection at its end brings nothing more, so the wait stops early. Frames read before
        // the end were searched just above.
        if (now >= end || c.eof) return false;
        // Pumping serves all connections and channels, so traffic elsewhere may end a slice early;
        // that only causes another search. The deadline was fixed at the start, so such traffic
        // does not extend the wait.
        pump(int(std::min<uint64_t>(end - now, 50)));
    }
}

// Waits for the first queued or arriving frame that take() accepts; the others stay queued.
bool Client::wait_queued(Conn& c, const std::function<bool(const Frame&)>& take, uint32_t limit, Frame* out) {
    // The same loop as in wait_frame(), with the choice left to take(). take() sees a frame that
    // stays queued again on each round, so it must not store anything from a frame it turns down.
    // An exception from it ends the step.
    uint64_t end = now_ms() + limit;
    for (;;) {
        for (auto it = c.queue.begin(); it != c.queue.end(); ++it) {
            if (!take(*it)) continue;
            *out = std::move(*it);
            c.queue.erase(it);
            return true;
        }
        uint64_t now = now_ms();
        if (now >= end || c.eof) return false;
        pump(int(std::min<uint64_t>(end - now, 50)));
    }
}

// Waits for the first queued or arriving device-manager signal sig whose fields match.
bool Client::wait_dm(Conn& c, uint16_t sig, const std::vector<dm::Match>& m, uint32_t limit, Frame* out) {
    // Frames with other ids are passed over, but a tunnel frame that does not parse fails the step
    // at once, even if the awaited signal would have come after it.
    auto take = [&](const Frame& f) {
        if (f.id != 0x1103) return false;
        uint16_t tid;
        Bytes body;
        if (!parse_tunnel(f.payload, &tid, &body))
            throw Fail("malformed tunnel signal: " + to_hex(f.payload));
        dm::Signal s;
        if (tid != sig || !dm::decode_signal(tid, body, &s) || !dm::matches(s, m)) return false;
        // Tested last, when the id and the fields already match: the right signal on the wrong sub
        // is a failure and not something to wait past.
        if (f.sub != 1) throw Fail("signal frame with sub " + std::to_string(f.sub) + ", expected CTRL");
        return true;
    };
    return wait_queued(c, take, limit, out);
}

// Waits for the first queued or arriving answer id of an FM client (its set's sub) whose fields
// match.
bool Client::wait_fm(Conn& c, const msgset::Set& set, uint16_t id, const std::vector<dm::Match>& m,
                     uint32_t limit, Frame* out) {
    // Here the sub is part of the match, unlike for tunnel signals: a frame with the same id on
    // another sub just stays in the queue.
    auto take = [&](const Frame& f) {
        dm::Signal s;
        return f.id == id && f.sub == set.sub && msgset::decode(set, f.id, f.payload, &s) &&
               dm::matches(s, m);
    };
    return wait_queued(c, take, limit, out);
}

// The waiting steps with matches ("dm-wait", "fm-wait") and their negations ("dm-no-signal",
// "fm-no", whose time is a last bare number): w is {step, NAME, WHAT, MATCH...}.
void Client::matched_wait(const std::vector<std::string>& w, bool wait, const std::string& none,
                          const char* arrived,
                          const std::function<bool(const std::vector<dm::Match>&, uint32_t, Frame*)>& find) {
    // find does the actual waiting, so this serves several families of steps: it turns words into
    // matches and a limit, and the outcome into a pass or a failure. The caller must have checked
    // that w has at least three words.
    Conn& cn = conn(w[1]);
    std::vector<std::string> rest(w.begin() + 3, w.end());
    // A wait ends as soon as the frame is there, but a negation that passes normally uses up its
    // whole time, hence the shorter default of 500 ms.
    int64_t limit = wait ? int64_t(timeout_ms) : 500;
    uint64_t ms;
    // For negations only: in "fm-no r NAME 200" the last word is a time and not a match. A number
    // above 3600000, one hour, stays in rest and goes to the match parser.
    if (!wait && !rest.empty() && parse_num(rest.back(), &ms) && ms <= 3600000) {
        limit = int64_t(ms);
        rest.pop_back();
    }
    std::vector<dm::Match> m;
    std::string err;
    // limit is passed along as well, so that a timeout=MS word can replace the default chosen
    // above.
    if (!dm::parse_matches(rest, &m, &limit, &err)) throw Fail(err);
    Frame f;
    bool got = find(m, uint32_t(limit), &f);
    if (wait) {
        // A closed connection and a time-out look the same to find, so eof is used to tell them
        // apart in the text.
        if (!got) throw Fail(none + w[2] + (cn.eof ? " (connection closed)" : ""));
        print_frame(w[1], f);
    } else {
        if (got) {
            print_frame(w[1], f);
            throw Fail(arrived);
        }
        printf("%s: no %s, as expected\n", w[1].c_str(), w[2].c_str());
    }
}

// The FM clients' steps: commands ("fm-tune", "fmtx-freq" ...) and waits for answers
// ("fm-wait", "fm-no"; "fmtx-wait", "fmtx-no"). word is the steps' prefix, what names the
// client in failures ("FM", "FM transmitter").
void Client::fm_step(const std::vector<std::string>& w, const msgset::Set& set, const std::string& word,
                     const char* what) {
    // The receiver and the transmitter share this code and differ only in the arguments: set gives
    // the ids, layouts and sub, word the prefix of the steps.
    const std::string& c = w[0];
    if (w.size() < 2) throw Fail("usage: " + c + " NAME ...");
    Conn& cn = conn(w[1]);
    if (c == word + "-wait" || c == word + "-no") {
        if (w.size() < 3)
            throw Fail("usage: " + word + "-wait NAME ANSWER [MATCH...] [timeout=MS] | " + word +
                       "-no NAME ANSWER [MATCH...] [MS]");
        int id = msgset::message_by_name(set, w[2]);
        if (id < 0) throw Fail(std::string("unknown ") + what + " answer " + w[2]);
        matched_wait(w, c == word + "-wait", std::string("no ") + what + " answer ", "the answer arrived",
                     [&](const std::vector<dm::Match>& m, uint32_t limit, Frame* f) {
                         return wait_fm(cn, set, uint16_t(id), m, limit, f);
                     });
        return;
    }
    uint16_t id;
    Bytes p;
    std::string err;
    // Encoding is finished before the write, so a bad word sends nothing.
    if (!msgset::encode(set, c, std::vector<std::string>(w.begin() + 2, w.end()), &id, &p, &err))
        throw Fail(err);
    write_all(cn.fd, frame_bytes(id, set.sub, p), w[1].c_str());
    printf("%s: %s 0x%04X %s payload=%s\n", w[1].c_str(), word.c_str(), id, c.c_str(), to_hex(p).c_str());
}

// Waits for the first queued or arriving data gateway event id (sub SPP or DUN) or Java socket
// answer (sub BTS) whose fields match.
bool Client::wait_dg(Conn& c, uint16_t id, const std::vector<dm::Match>& m, uint32_t limit, Frame* out) {
    auto take = [&](const Frame& f) {
        dm::Signal s;
        // The awaited event decides which sub is allowed: Java socket answers must come on BTS,
        // the other events on SPP or DUN. Which of those two it was is not checked, but the
        // printed frame shows it.
        bool sub = dg::sub_of_event(id) == dg::kSubBts ? f.sub == dg::kSubBts
                                                       : f.sub == dg::kSubSpp || f.sub == dg::kSubDun;
        return f.id == id && sub && dg::decode(f.id, f.payload, &s) && dm::matches(s, m);
    };
    return wait_queued(c, take, limit, out);
}

// The serial-port, dial-up and Java socket steps: requests ("spp-listen", "dun-enable",
// "bts-connect" ...) and waits for events and answers ("dg-wait", "dg-no").
void Client::dg_step(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    if (w.size() < 2) throw Fail("usage: " + c + " NAME ...");
    Conn& cn = conn(w[1]);
    if (c == "dg-wait" || c == "dg-no") {
        if (w.size() < 3)
            throw Fail(
                "usage: dg-wait NAME EVENT [MATCH...] [timeout=MS] | dg-no NAME EVENT [MATCH...] [MS]");
        int id = dg::event_by_name(w[2]);
        if (id < 0) throw Fail("unknown data gateway event " + w[2]);
        matched_wait(w, c == "dg-wait", "no data gateway event ", "the event arrived",
                     [&](const std::vector<dm::Match>& m, uint32_t limit, Frame* f) {
                         return wait_dg(cn, uint16_t(id), m, limit, f);
                     });
        return;
    }
    // This encoder gives the sub as well as the id, as its steps are spread over three subsystems.
    uint16_t id, sub;
    Bytes p;
    std::string err;
    if (!dg::encode(c, std::vector<std::string>(w.begin() + 2, w.end()), &id, &sub, &p, &err))
        throw Fail(err);
    write_all(cn.fd, frame_bytes(id, sub, p), w[1].c_str());
    printf("%s: dg 0x%04X %s sub=%u payload=%s\n", w[1].c_str(), id, c.c_str(), sub, to_hex(p).c_str());
}

// The framework's switch: the activation property, then SIGUSR2 to the daemon.
void Client::bt_switch(bool on, const std::vector<std::string>& w) {
    const char* val = on ? "1" : "0";
    // Set before the signal goes out, so that the new value is in place when the daemon is
    // signalled.
    if (property_set("service.qntr.bt.activation", val) != 0)
        throw Fail("cannot set service.qntr.bt.activation");
    printf("bt: service.qntr.bt.activation=%s\n", val);
    // "none" stops after the property: no pid is looked up and no signal is sent.
    if (w.size() > 1 && w[1] == "none") return;
    uint64_t pid = 0;
    if (w.size() > 1) {
        // 0 is refused because kill() would then signal the client's own process group, and the
        // upper bound keeps the cast to pid_t from turning negative, which would also address a
        // group.
        if (!parse_num(w[1], &pid) || pid == 0 || pid > 0x7FFFFFFF) throw Fail("bad pid " + w[1]);
    } else {
        char v[PROPERTY_VALUE_MAX];
        property_get("service.qntr.bt.vmkd_pid", v, "");
        if (!parse_num(v, &pid) || pid == 0 || pid > 0x7FFFFFFF)
            throw Fail(std::string("no daemon pid in service.qntr.bt.vmkd_pid (\"") + v + "\")");
    }
    // A stale pid must not hit another program: SIGUSR2 ends most of them.
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    // cmdline holds the arguments with a NUL after each, so reading up to the first NUL gives
    // argv[0]. An empty file, as kernel threads have, makes getline() fail and ends in the same
    // failure as a missing process.
    std::string argv0;
    if (!cmd || !std::getline(cmd, argv0, '\0')) throw Fail("no process " + std::to_string(pid));
    // Keeps what follows the last slash, so "/a/b/vmkd" and a bare "vmkd" both compare equal to
    // the daemon's name.
    std::string base = argv0.substr(argv0.rfind('/') == std::string::npos ? 0 : argv0.rfind('/') + 1);
    if (base != "vmkd") throw Fail("process " + std::to_string(pid) + " is " + base + ", not vmkd");
    if (kill(pid_t(pid), SIGUSR2) != 0) throw Fail(std::string("kill: ") + strerror(errno));
    printf("bt: SIGUSR2 to vmkd %llu\n", (unsigned long long)pid);
}

// The audio gateway and SCO steps: the plan of ag.cc carried out on a control connection
// and, where the step says, the connection's data channel.
void Client::run_ag(const std::vector<std::string>& w) {
    if (w[0] == "ag-send" || w[0] == "ag-expect") {
        // Pass-through AT text on a data channel: the bytes as written, escapes decoded.
        if (w.size() < 3) throw Fail("usage: " + w[0] + " DATA TEXT...");
        std::string text;
        for (size_t i = 2; i < w.size(); i++) text += (i > 2 ? " " : "") + w[i];
        Bytes b;
        std::string err;
        if (!ag::unescape(text, &b, &err)) throw Fail(err);
        // Hands the bytes as hex to the ordinary data steps through run() itself, so sending,
        // waiting and comparing work the same way. No time is passed on, so the default time-out
        // applies.
        run({w[0] == "ag-send" ? "data-send" : "data-expect", w[1], to_hex(b)});
        return;
    }
    if (w.size() < 2) throw Fail("usage: " + w[0] + " NAME ...");
    Conn& cn = conn(w[1]);
    const std::string& name = w[1];
    // The plan says which stages apply; their order is fixed here: take the indication, start
    // listening, send the frame, take the answer, then accept or connect the data channel.
    ag::Plan p;
    std::string err;
    if (!ag::plan(w[0], std::vector<std::string>(w.begin() + 2, w.end()), &p, &err)) throw Fail(err);
    uint32_t limit = p.timeout_ms ? p.timeout_ms : timeout_ms;
    // Waits by id alone and compares the payload afterwards, so a wrong payload fails at once with
    // both values shown instead of running into the time-out.
    auto take = [&](uint16_t id, const Bytes* want, const char* what) {
        Frame f;
        if (!wait_frame(cn, id, "*", limit, &f))
            throw Fail(std::string("no ") + what + (cn.eof ? " (connection closed)" : ""));
        print_frame(name, f);
        printf("%s: %s\n", name.c_str(), ag::describe(f, p.sub).c_str());
        if (want && f.payload != *want)
            throw Fail(std::string(what) + " " + to_hex(f.payload) + ", expected " + to_hex(*want));
    };
    if (p.wait_ind) take(p.ind_id, &p.ind_payload, "CONNECT_IND");
    // Checked before the listening and the sending, so a name already in use fails the step before
    // the daemon gets this step's frame.
    if (p.data != ag::Plan::Data::kNone && datas.count(p.data_name))
        throw Fail("data channel " + p.data_name + " exists");
    if (p.data == ag::Plan::Data::kListenAccept) {
        auto d = std::make_unique<Data>();
        // The listener has to exist before the frame goes out, since the daemon may connect as
        // soon as it has read it and would otherwise find nobody there.
        d->listen = socket_local_server(port_name(p.data_port).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                        SOCK_STREAM);
        if (d->listen < 0) throw Fail("cannot listen on " + port_name(p.data_port) + ": " + strerror(errno));
        datas[p.data_name] = std::move(d);
        printf("%s: listening on %s\n", p.data_name.c_str(), port_name(p.data_port).c_str());
    }
    if (p.send) {
        write_all(cn.fd, frame_bytes(p.id, p.sub, p.payload), name.c_str());
        printf("%s: sent 0x%04X %s sub=%s payload=%s\n", name.c_str(), p.id, msg_name(p.id), sub_name(p.sub),
               to_hex(p.payload).c_str());
    }
    if (p.wait_id) take(p.wait_id, &p.wait_payload, msg_name(p.wait_id));
    if (p.data == ag::Plan::Data::kListenAccept) {
        Data& d = data(p.data_name);
        // poll() bounds the wait, which accept4() alone would not. The control connections are not
        // pumped meanwhile; their frames are read by a later step.
        pollfd pf{d.listen, POLLIN, 0};
        if (poll(&pf, 1, int(limit)) <= 0)
            throw Fail("the daemon did not connect to " + port_name(p.data_port));
        d.fd = accept4(d.listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (d.fd < 0) throw Fail(std::string("accept: ") + strerror(errno));
        // One channel takes one peer, so the listener is closed. The -1 keeps data-close and the
        // destructor from closing that number again.
        close(d.listen);
        d.listen = -1;
        printf("%s: accepted the daemon's data channel\n", p.data_name.c_str());
    } else if (p.data == ag::Plan::Data::kConnect) {
        auto d = std::make_unique<Data>();
        d->fd = socket_local_client(port_name(p.data_port).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                    SOCK_STREAM);
        if (d->fd < 0) throw Fail("cannot connect to " + port_name(p.data_port) + ": " + strerror(errno));
        datas[p.data_name] = std::move(d);
        printf("%s: connected to %s\n", p.data_name.c_str(), port_name(p.data_port).c_str());
    }
}

// Answers one access request of the file transfer server (an ACCESS_EVT payload) or of
// the object push server (an OPS_ACCESS_REQUEST body) by a policy, and prints the answer
// as the step that would send it.
void Client::answer_access(Conn& c, bool is_ftps, const Bytes& request, const xfer::Policy& p,
                           const char* how) {
    Bytes payload;
    std::string err;
    // request is the whole payload for file transfer but the body inside the tunnel for object
    // push, so is_ftps has to agree with where the bytes came from.
    if (!(is_ftps ? ftps::answer(request, p, &payload, &err) : opp::answer(request, p, &payload, &err)))
        throw Fail(std::string(how) + " answer: " + err);
    std::string path;
    // The path is read back from the finished answer, up to its NUL or the end of the payload. The
    // operation stands at offset 0 and the byte at offset 1 is printed as a number.
    size_t at = is_ftps ? ftps::kPathAt : 2;
    for (size_t i = at; i < payload.size() && payload[i]; i++) path += char(payload[i]);
    std::string op = op_label(is_ftps, payload[0]);
    // The two servers take answers by different routes: file transfer as a message of its own,
    // object push as a tunnel call, 0x1102 on sub 2.
    if (is_ftps) {
        write_all(c.fd, frame_bytes(ftps::kAccessRsp, ftps::kSubFtps, payload), c.name.c_str());
    } else {
        write_all(c.fd, frame_bytes(0x1102, 2, tunnel_bytes(opp::kGrantAccess, payload)), c.name.c_str());
    }
    printf("%s: %s %s %s %u%s%s\n", c.name.c_str(), how, is_ftps ? "ftps-access" : "op-grant", op.c_str(),
           unsigned(payload[1]), path.empty() ? "" : " ", path.c_str());
}

// "ftps-auto" / "op-auto" NAME [op=OP] POLICY and "ftps-answer" / "op-answer" NAME POLICY.
void Client::policy_step(const std::vector<std::string>& w, bool is_ftps) {
    Conn& cn = conn(w[1]);
    Conn::Access& a = is_ftps ? cn.ftps_access : cn.op_access;
    int op;
    xfer::Policy p;
    std::string err;
    if (!xfer::parse_policy(std::vector<std::string>(w.begin() + 2, w.end()),
                            is_ftps ? ftps::op_by_name : opp::op_by_name, &op, &p, &err))
        throw Fail(err);
    const char* kind = is_ftps ? "ftps" : "op";
    if (w[0] == std::string(kind) + "-auto") {
        // Takes effect for requests read from now on. One that already sits in the queue has been
        // past the policies and is not answered by this. A negative op means that no op= word was
        // given.
        a.autos.set(op, p);
        std::string which = op < 0 ? "" : " op=" + op_label(is_ftps, op);
        printf("%s: auto %s%s %s\n", w[1].c_str(), kind, which.c_str(), xfer::policy_words(p).c_str());
        return;
    }
    if (op >= 0)
        throw Fail(std::string("an answer is for the request taken last; op= belongs to ") + kind + "-auto");
    // "never" leaves requests alone, which has a meaning for a standing policy but not for a step
    // that is to send something now.
    if (p.kind == xfer::Policy::Kind::kNever) throw Fail("never is no answer");
    // Only a -wait step keeps a request. Having a policy answer it, or seeing it printed by
    // another step, is not enough.
    if (!a.have)
        throw Fail(is_ftps ? "no access event taken yet (ftps-wait NAME ACCESS_EVT)"
                           : "no access request taken yet (op-wait NAME OPS_ACCESS_REQUEST)");
    answer_access(cn, is_ftps, a.last, p, "answer");
}

// The policies' answers, sent as soon as an access request is read.
void Client::auto_answer_access(Conn& c, const Frame& f) {
    if (f.sub == ftps::kSubFtps && f.id == ftps::kAccessEvt) {
        // The first payload byte is the operation. An empty payload has none and looks up -1
        // instead.
        const xfer::Policy* p = c.ftps_access.autos.find(f.payload.empty() ? -1 : f.payload[0]);
        if (p) answer_access(c, true, f.payload, *p, "auto");
        return;
    }
    uint16_t tid;
    Bytes body;
    if (f.id != 0x1103 || !parse_tunnel(f.payload, &tid, &body) || tid != opp::kAccessRequest) return;
    // In an object push request the operation is the byte at offset 266, so the body needs at
    // least 267 bytes to have one. A shorter body looks up -1.
    const xfer::Policy* p = c.op_access.autos.find(body.size() > 266 ? body[266] : -1);
    if (p) answer_access(c, false, body, *p, "auto");
}

// "ftps-spacing" / "op-spacing" NAME WHAT MIN_MS [MATCH...]: takes every queued event or
// signal that decode() knows as WHAT and whose fields match, and checks that they were read
// at least MIN_MS apart (progress reports are rate-limited by the daemon).
void Client::spacing(const std::vector<std::string>& w,
                     const std::function<bool(const Frame&, dm::Signal*)>& decode) {
    if (w.size() < 4) throw Fail("usage: " + w[0] + " NAME WHAT MIN_MS [MATCH...]");
    Conn& cn = conn(w[1]);
    uint32_t min_ms = num32(w[3], "gap");
    std::vector<dm::Match> m;
    // parse_matches() wants somewhere to put a time-out, but the value is ignored: this step
    // judges what is there and does not wait.
    int64_t unused = 0;
    std::string err;
    if (!dm::parse_matches(std::vector<std::string>(w.begin() + 4, w.end()), &m, &unused, &err))
        throw Fail(err);
    pump(0);
    std::vector<uint64_t> at;
    // Matching frames are taken out, so a second spacing step does not count them again. erase()
    // already gives the next position, so only the other branch may advance.
    for (auto it = cn.queue.begin(); it != cn.queue.end();) {
        dm::Signal s;
        if (decode(*it, &s) && dm::matches(s, m)) {
            at.push_back(it->rx_ms);
            it = cn.queue.erase(it);
        } else {
            ++it;
        }
    }
    // Starts at the largest value so that the first gap replaces it. Stamps of 100, 350 and 580
    // give gaps of 250 and 230, so least ends at 230.
    uint64_t least = UINT64_MAX;
    for (size_t i = 1; i < at.size(); i++) least = std::min(least, at[i] - at[i - 1]);
    // No frame or a single one passes the step: without a pair there is no gap, and least still
    // has its starting value.
    if (at.size() < 2) {
        printf("%s: %zu %s, no gap to measure\n", w[1].c_str(), at.size(), w[2].c_str());
        return;
    }
    printf("%s: %zu %s, smallest gap %llu ms\n", w[1].c_str(), at.size(), w[2].c_str(),
           (unsigned long long)least);
    if (least < min_ms) throw Fail("two arrived " + std::to_string(least) + " ms apart, less than " + w[3]);
}

// The waiting steps of the object exchange servers ("-wait", "-no", "-no-signal",
// "-spacing") over what dec() knows as w[2]: it decodes a frame and gives the bytes of an
// access request that a policy reads; an access request that a wait takes is kept in keep
// for the answer steps.
void Client::decoded_wait(const std::vector<std::string>& w, const Decoder& dec, bool is_access,
                          Conn::Access* keep) {
    // The ending of the step word selects the behaviour. Anything that is neither "-spacing" nor
    // "-wait" is treated as a negation, so callers must pass only words of these forms.
    if (w[0].size() > 8 && w[0].compare(w[0].size() - 8, 8, "-spacing") == 0) {
        spacing(w, [&](const Frame& f, dm::Signal* s) { return dec(f, s, nullptr); });
        return;
    }
    bool wait = w[0].size() > 5 && w[0].compare(w[0].size() - 5, 5, "-wait") == 0;
    Conn& cn = conn(w[1]);
    matched_wait(w, wait, w[0][0] == 'f' ? "no FTPS event " : "no signal ",
                 w[0][0] == 'f' ? "the event arrived" : "the signal arrived",
                 [&](const std::vector<dm::Match>& m, uint32_t limit, Frame* f) {
                     // Passes nullptr for the request bytes, so frames that are merely looked at
                     // leave the kept request alone.
                     auto take = [&](const Frame& x) {
                         dm::Signal s;
                         return dec(x, &s, nullptr) && dm::matches(s, m);
                     };
                     if (!wait_queued(cn, take, limit, f)) return false;
                     dm::Signal s;
                     // The frame that was taken is decoded once more to store its request bytes. A
                     // negation keeps nothing. is_access is tested before keep is used, so a
                     // family without access requests may pass nullptr.
                     if (wait && is_access && dec(*f, &s, &keep->last)) keep->have = true;
                     return true;
                 });
}

// The file transfer server's steps: commands, waits for events, policies and answers.
void Client::ftps_step(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    if (w.size() < 2) throw Fail("usage: " + c + " NAME ...");
    Conn& cn = conn(w[1]);
    if (c == "ftps-wait" || c == "ftps-no" || c == "ftps-spacing") {
        if (w.size() < 3)
            throw Fail(
                "usage: ftps-wait NAME EVENT [MATCH...] [timeout=MS] | ftps-no NAME EVENT [MATCH...] [MS] | "
                "ftps-spacing NAME EVENT MIN_MS [MATCH...]");
        int id = ftps::event_by_name(w[2]);
        if (id < 0) throw Fail("unknown FTPS event " + w[2]);
        auto dec = [&](const Frame& f, dm::Signal* s, Bytes* request) {
            if (f.id != id || f.sub != ftps::kSubFtps || !ftps::decode(f.id, f.payload, s)) return false;
            if (request) *request = f.payload;
            return true;
        };
        // Only ACCESS_EVT is marked as an access request, so waiting for another event leaves the
        // last kept request in place for ftps-answer.
        return decoded_wait(w, dec, id == ftps::kAccessEvt, &cn.ftps_access);
    }
    if (c == "ftps-auto" || c == "ftps-answer") return policy_step(w, true);
    uint16_t id;
    Bytes p;
    std::string err;
    if (!ftps::encode(c, std::vector<std::string>(w.begin() + 2, w.end()), &id, &p, &err)) throw Fail(err);
    write_all(cn.fd, frame_bytes(id, ftps::kSubFtps, p), w[1].c_str());
    printf("%s: ftps 0x%04X %s payload=%s\n", w[1].c_str(), id, c.c_str(), to_hex(p).c_str());
}

// The message store steps: the store and its answers, the framework's requests, and waits for
// the daemon's messages.
void Client::mse_step(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    if (w.size() < 2) throw Fail("usage: " + c + " NAME ...");
    Conn& cn = conn(w[1]);
    if (c == "mse-wait" || c == "mse-no") {
        if (w.size() < 3)
            throw Fail(
                "usage: mse-wait NAME MESSAGE [MATCH...] [timeout=MS] | mse-no NAME MESSAGE [MATCH...] [MS]");
        int id = mse::message_by_name(w[2]);
        if (id < 0) throw Fail("unknown MSE message " + w[2]);
        matched_wait(w, c == "mse-wait", "no MSE message ", "the message arrived",
                     [&](const std::vector<dm::Match>& m, uint32_t limit, Frame* f) {
                         auto take = [&](const Frame& x) {
                             dm::Signal s;
                             return x.id == id && x.sub == mse::kSubMse && mse::decode(x.id, x.payload, &s) &&
                                    dm::matches(s, m);
                         };
                         return wait_queued(cn, take, limit, f);
                     });
        return;
    }
    if (c == "mse-store") {
        if (w.size() < 3)
            throw Fail("usage: mse-store NAME DB [messages=N] [seed=S] [files=DIR] [window=on|off]");
        // seed= alone does not fill the store: only messages= sets reseed, and without it the
        // store is used as it was opened. messages=0 does call seed(), with a count of 0.
        uint64_t count = 0, seed = 1;
        bool reseed = false, window = true, copies = false;
        std::string files = "/data/fwc_mse";
        for (size_t i = 3; i < w.size(); i++) {
            // A word without "=" becomes both key and value: find() gives npos, so the key is the
            // whole word, and npos + 1 wraps to 0, so the value is too. No option accepts that,
            // and the word is refused.
            std::string k = w[i].substr(0, w[i].find('=')), v = w[i].substr(w[i].find('=') + 1);
            // A value out of range falls through the chain to the last branch, so messages=70000
            // is reported as a bad option.
            if (k == "messages" && parse_num(v, &count) && count <= 65535) {
                reseed = true;
            } else if (k == "seed" && parse_num(v, &seed) && seed <= 0xFFFFFFFF) {
            } else if (k == "files" && v.size() > 1 && v[0] == '/') {
                files = v;
            } else if (k == "window" && (v == "on" || v == "off")) {
                window = v == "on";
            } else if (k == "copies" && (v == "on" || v == "off")) {
                copies = v == "on";
            } else {
                throw Fail("bad mse-store option " + w[i]);
            }
        }
        // Opened and seeded before the connection is touched, so cn never holds a store that
        // failed to open.
        auto store = std::make_unique<mse::Store>();
        std::string err;
        if (!store->open(w[2], &err)) throw Fail(err);
        if (reseed && !store->seed(unsigned(count), unsigned(seed), &err)) throw Fail("seeding: " + err);
        // When a store is replaced, the responder must be replaced first: this assignment destroys
        // the old one while the store it was built on still exists. Setting cn.store first would
        // take that store away from under it. Rules set by an earlier mse-answer go with the old
        // responder.
        cn.mse = std::make_unique<mse::Responder>(*store, files);
        cn.mse->set_window(window);
        cn.mse->set_copies(copies);
        cn.store = std::move(store);
        printf("%s: mse store %s%s files %s\n", w[1].c_str(), w[2].c_str(),
               reseed ? (" seeded with " + std::to_string(count) + " messages").c_str() : "", files.c_str());
        return;
    }
    if (c == "mse-add") {
        if (w.size() < 3) throw Fail("usage: mse-add NAME FOLDER [FIELD=VALUE...]");
        if (!cn.store) throw Fail("no mse-store on " + w[1]);
        mse::Message m;
        std::string err;
        if (!mse::message_of_words(w[2], std::vector<std::string>(w.begin() + 3, w.end()), &m, &err))
            throw Fail(err);
        if (!cn.store->folder_exists(m.folder)) throw Fail("no folder " + m.folder);
        // add() gets a pointer, and the handle printed below is read from m after the call.
        if (!cn.store->add(&m)) throw Fail("store: " + cn.store->error());
        printf("%s: mse added handle=%s folder=%s subject_bytes=%zu\n", w[1].c_str(),
               mse::handle_hex(m.handle).c_str(), m.folder.c_str(), m.subject.size());
        return;
    }
    if (c == "mse-answer") {
        if (w.size() != 4 || !mse::Responder::known_kind(w[2]))
            throw Fail("usage: mse-answer NAME folder|list|entry|get|push|status auto|never|STATUS");
        if (!cn.mse) throw Fail("no mse-store on " + w[1]);
        mse::Rule r;
        uint64_t v;
        // A numeric answer has to fit the one-byte status, so 256 is refused. The rule counts for
        // requests read after this step; those already queued have been through the responder.
        if (w[3] == "auto") {
            r.kind = mse::Rule::Kind::kAuto;
        } else if (w[3] == "never") {
            r.kind = mse::Rule::Kind::kNever;
        } else if (parse_num(w[3], &v) && v <= 255) {
            r.kind = mse::Rule::Kind::kStatus;
            r.status = uint8_t(v);
        } else {
            throw Fail("bad answer " + w[3]);
        }
        cn.mse->set_rule(w[2], r);
        printf("%s: mse answer %s %s\n", w[1].c_str(), w[2].c_str(), w[3].c_str());
        return;
    }
    uint16_t id;
    Bytes p;
    std::string err;
    if (!mse::encode(c, std::vector<std::string>(w.begin() + 2, w.end()), &id, &p, &err)) throw Fail(err);
    write_all(cn.fd, frame_bytes(id, mse::kSubMse, p), w[1].c_str());
    printf("%s: mse 0x%04X %s payload=%s\n", w[1].c_str(), id, c.c_str(), to_hex(p).c_str());
}

// The object push steps: tunnel methods 27-35, waits for signals 65-78, policies and answers.
void Client::op_step(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    if (w.size() < 2) throw Fail("usage: " + c + " NAME ...");
    Conn& cn = conn(w[1]);
    if (c == "op-wait" || c == "op-no-signal" || c == "op-spacing") {
        if (w.size() < 3)
            throw Fail(
                "usage: op-wait NAME SIGNAL [MATCH...] [timeout=MS] | op-no-signal NAME SIGNAL [MATCH...] "
                "[MS] | op-spacing NAME SIGNAL MIN_MS [MATCH...]");
        int sig = opp::signal_by_name(w[2]);
        if (sig < 0) throw Fail("unknown object push signal " + w[2]);
        // A broken tunnel frame fails the step at once, as in wait_dm(). The sub is tested only
        // when the signal is known to be the awaited one, so other signals pass by unchecked.
        auto dec = [&](const Frame& f, dm::Signal* s, Bytes* request) {
            if (f.id != 0x1103) return false;
            uint16_t tid;
            Bytes body;
            if (!parse_tunnel(f.payload, &tid, &body))
                throw Fail("malformed tunnel signal: " + to_hex(f.payload));
            if (tid != sig || !opp::decode_signal(tid, body, s)) return false;
            if (f.sub != 1) throw Fail("signal frame with sub " + std::to_string(f.sub) + ", expected CTRL");
            if (request) *request = body;
            return true;
        };
        return decoded_wait(w, dec, sig == opp::kAccessRequest, &cn.op_access);
    }
    if (c == "op-auto" || c == "op-answer") return policy_step(w, false);
    uint16_t id;
    Bytes p;
    std::string err;
    if (!opp::encode(c, std::vector<std::string>(w.begin() + 2, w.end()), &id, &p, &err)) throw Fail(err);
    // Methods travel inside the tunnel: the frame is 0x1102 on sub 2, and the method id and its
    // payload are the contents.
    write_all(cn.fd, frame_bytes(0x1102, 2, tunnel_bytes(id, p)), w[1].c_str());
    printf("%s: call %u %s payload=%s\n", w[1].c_str(), id, opp::method_name(id), to_hex(p).c_str());
}

// The audio streaming steps: tunnel methods 24-26 and waits for the stream event signal 62.
void Client::av_step(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    if (w.size() < 2) throw Fail("usage: " + c + " NAME ...");
    Conn& cn = conn(w[1]);
    if (c == "av-wait" || c == "av-no-signal") {
        // The signal is implied; the words after NAME are matches.
        std::vector<std::string> ww = {c, w[1], "AM_AV_EVENT"};
        // matched_wait() reads the matches from index 3 on, so the implied name fills index 2:
        // "av-wait a x=1" becomes av-wait, a, AM_AV_EVENT, x=1.
        ww.insert(ww.end(), w.begin() + 2, w.end());
        auto dec = [&](const Frame& f, dm::Signal* s, Bytes*) {
            if (f.id != 0x1103) return false;
            uint16_t tid;
            Bytes body;
            if (!parse_tunnel(f.payload, &tid, &body))
                throw Fail("malformed tunnel signal: " + to_hex(f.payload));
            if (!av::decode_signal(tid, body, s)) return false;
            if (f.sub != 1) throw Fail("signal frame with sub " + std::to_string(f.sub) + ", expected CTRL");
            return true;
        };
        return decoded_wait(ww, dec, false, nullptr);
    }
    uint16_t id;
    Bytes p;
    std::string err;
    if (!av::encode(c, std::vector<std::string>(w.begin() + 2, w.end()), &id, &p, &err)) throw Fail(err);
    write_all(cn.fd, frame_bytes(0x1102, 2, tunnel_bytes(id, p)), w[1].c_str());
    printf("%s: call %u %s payload=%s\n", w[1].c_str(), id, av::method_name(id), to_hex(p).c_str());
}

// Prints what pump() had already queued and does not read the sockets again. Connections ended by
// close or midframe are no longer in conns, so their frames do not show.
void Client::report_unread() {
    for (auto& [n, c] : conns) {
        for (auto& f : c->queue) {
            printf("%s: unread ", n.c_str());
            print_frame(n, f);
        }
        // len counts the two bytes of the sub, so a value below 2 cannot describe a frame.
        if (c->reader.bad()) printf("%s: %zu frames with len below 2 skipped\n", n.c_str(), c->reader.bad());
        if (c->reader.mid_frame()) printf("%s: the daemon's last frame is incomplete\n", n.c_str());
    }
}

// Carries out one step; w must hold at least the step word. Returning means that the step passed,
// and a failure leaves as Fail. The first branch that knows the word takes it, so a new step must
// not reuse a word that an earlier branch accepts.
void Client::run(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    // k counts the step word too, so a step with one required argument asks for 2. It has to run
    // before the branch reads w[1] and beyond.
    auto need = [&](size_t k, const char* usage) {
        if (w.size() < k) throw Fail(std::string("usage: ") + usage);
    };
    auto limit_at = [&](size_t i) -> uint32_t { return w.size() > i ? num32(w[i], "time-out") : timeout_ms; };

    if (c == "connect") {
        need(2, "connect NAME [PORT]");
        unsigned port = w.size() > 2 ? num16(w[2], "port") : 9000;
        // A second connection under the same name would replace the first in the map, and its
        // descriptor would stay open with nobody to close it.
        if (conns.count(w[1])) throw Fail("connection " + w[1] + " exists");
        int fd = socket_local_client(port_name(port).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        if (fd < 0) throw Fail("cannot connect to " + port_name(port) + ": " + strerror(errno));
        auto cn = std::make_unique<Conn>();
        cn->fd = fd;
        cn->name = w[1];
        conns[w[1]] = std::move(cn);
        printf("%s: connected to %s\n", w[1].c_str(), port_name(port).c_str());
    } else if (c == "register" || c == "unregister") {
        need(3, "register|unregister NAME SUB [RESULT|any]");
        Conn& cn = conn(w[1]);
        uint16_t sub = subnum(w[2]);
        bool reg = c == "register";
        write_all(cn.fd, frame_bytes(reg ? 0x1001 : 0x1003, sub, {}), w[1].c_str());
        Frame f;
        if (!wait_frame(cn, reg ? 0x1002 : 0x1004, "*", timeout_ms, &f))
            throw Fail(std::string("no ") + (reg ? "registration" : "unregistration") + " answer" +
                       (cn.eof ? " (closed)" : ""));
        // len covers the sub and the payload, so a two-byte result makes it 4. The size is checked
        // before get16() reads the bytes.
        if (f.payload.size() != 2 || f.len != 4) throw Fail("malformed answer: len " + std::to_string(f.len));
        unsigned result = get16(f.payload.data());
        printf("%s: %s %s result %u (answer sub=%u)\n", w[1].c_str(), reg ? "registered" : "unregistered",
               sub_name(sub), result, f.sub);
        if (reg && result == 0) cn.sub = sub;
        // Without a RESULT word only 0 passes, "any" takes whatever came, and a number has to be
        // equal, which lets a script expect a refusal.
        if (w.size() > 3 && w[3] != "any" && result != num16(w[3], "result"))
            throw Fail("result " + std::to_string(result) + ", expected " + w[3]);
        if (w.size() <= 3 && result != 0) throw Fail("result " + std::to_string(result) + ", expected 0");
    } else if (c == "send") {
        need(4, "send NAME ID SUB [HEX]");
        Conn& cn = conn(w[1]);
        write_all(cn.fd, frame_bytes(num16(w[2], "id"), subnum(w[3]), hexarg(payload_of(w, 4))),
                  w[1].c_str());
    } else if (c == "method") {
        need(3, "method NAME METHOD_ID [HEX]");
        Conn& cn = conn(w[1]);
        Bytes t = tunnel_bytes(num16(w[2], "method id"), hexarg(payload_of(w, 3)));
        write_all(cn.fd, frame_bytes(0x1102, 2, t), w[1].c_str());
    } else if (c == "expect") {
        need(3, "expect NAME ID [HEX|*] [TIMEOUT_MS]");
        Frame f;
        // The words are told apart by position, so "*" has to be written out when a time-out
        // follows.
        if (!wait_frame(conn(w[1]), num16(w[2], "id"), w.size() > 3 ? w[3] : "*", limit_at(4), &f))
            throw Fail("no frame " + w[2] + (conn(w[1]).eof ? " (connection closed)" : ""));
        print_frame(w[1], f);
    } else if (c == "signal") {
        need(3, "signal NAME SIGNAL_ID [HEX|*] [TIMEOUT_MS]");
        Frame f;
        uint16_t sig = num16(w[2], "signal id");
        if (!wait_frame(conn(w[1]), 0x1103, w.size() > 3 ? w[3] : "*", limit_at(4), &f, true, sig))
            throw Fail("no signal " + w[2] + (conn(w[1]).eof ? " (connection closed)" : ""));
        if (f.sub != 1) throw Fail("signal frame with sub " + std::to_string(f.sub) + ", expected CTRL");
        print_frame(w[1], f);
    } else if (c == "recv") {
        need(2, "recv NAME [TIMEOUT_MS]");
        Conn& cn = conn(w[1]);
        uint64_t end = now_ms() + limit_at(2);
        while (cn.queue.empty() && !cn.eof && now_ms() < end) pump(50);
        // A frame that was already queued satisfies the step at once. The oldest frame is taken,
        // whatever its id.
        if (cn.queue.empty()) throw Fail(cn.eof ? "connection closed" : "nothing received");
        print_frame(w[1], cn.queue.front());
        cn.queue.pop_front();
    } else if (c == "quiet") {
        need(2, "quiet NAME [MS]");
        Conn& cn = conn(w[1]);
        // Frames left over from earlier steps break the quiet as well, so a script has to take or
        // drain them first. A closed connection does not break it.
        uint64_t end = now_ms() + (w.size() > 2 ? num32(w[2], "time") : 500);
        while (cn.queue.empty() && now_ms() < end) pump(50);
        if (!cn.queue.empty()) {
            print_frame(w[1], cn.queue.front());
            throw Fail("a frame arrived");
        }
        printf("%s: quiet%s\n", w[1].c_str(), cn.eof ? " (closed)" : "");
    } else if (c == "closed") {
        need(2, "closed NAME [TIMEOUT_MS]");
        Conn& cn = conn(w[1]);
        uint64_t end = now_ms() + limit_at(2);
        while (!cn.eof && now_ms() < end) pump(50);
        // The queue is printed and emptied before the verdict, so a failure also shows what the
        // daemon sent instead of closing.
        for (auto& f : cn.queue) print_frame(w[1], f);
        cn.queue.clear();
        if (!cn.eof) throw Fail("connection still open");
        printf("%s: closed by the daemon\n", w[1].c_str());
    } else if (c == "open") {
        need(2, "open NAME [MS]");
        Conn& cn = conn(w[1]);
        // Frames that come in meanwhile are queued and do not matter; only the end of the
        // connection fails this step.
        uint64_t end = now_ms() + (w.size() > 2 ? num32(w[2], "time") : 300);
        while (!cn.eof && now_ms() < end) pump(50);
        if (cn.eof) throw Fail("connection closed");
        printf("%s: still open\n", w[1].c_str());
    } else if (c == "close") {
        need(2, "close NAME");
        Conn& cn = conn(w[1]);
        close(cn.fd);
        // Destroys the Conn with its unread frames, so cn must not be used from here on.
        conns.erase(w[1]);
        printf("%s: closed\n", w[1].c_str());
    } else if (c == "bytewise") {
        need(5, "bytewise NAME DELAY_MS ID SUB [HEX]");
        Conn& cn = conn(w[1]);
        uint32_t d = num32(w[2], "delay");
        Bytes b = frame_bytes(num16(w[3], "id"), subnum(w[4]), hexarg(payload_of(w, 5)));
        for (uint8_t x : b) {
            // A write for each byte lets the daemon receive a frame in pieces, header included.
            // Nothing is read during the delays, so answers and automatic replies wait for a later
            // step.
            write_all(cn.fd, {x}, w[1].c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(d));
        }
        printf("%s: wrote %zu bytes one at a time\n", w[1].c_str(), b.size());
    } else if (c == "overlong") {
        need(5, "overlong NAME ID SUB LEN [HEX]");
        Conn& cn = conn(w[1]);
        // The announced length is sent as given and need not agree with the payload; frame_bytes()
        // takes no length from its caller.
        Bytes b =
            frame_bytes_len(num16(w[2], "id"), num16(w[4], "len"), subnum(w[3]), hexarg(payload_of(w, 5)));
        write_all(cn.fd, b, w[1].c_str());
        printf("%s: wrote a frame announcing len %s with %zu payload bytes\n", w[1].c_str(), w[4].c_str(),
               b.size() - 6);
    } else if (c == "fill") {
        // A frame of any length with a repeated byte: the size tests need thousands.
        need(6, "fill NAME ID SUB LEN BYTE [COUNT]");
        Conn& cn = conn(w[1]);
        uint16_t len = num16(w[4], "len");
        uint16_t byte = num16(w[5], "byte");
        // By default the payload agrees with the announced length: LEN 100 gives 98 bytes, as the
        // sub takes two. LEN 0 or 1 would go below zero and gives an empty payload instead. COUNT
        // makes the two disagree.
        size_t count = w.size() > 6 ? num32(w[6], "count") : size_t(len >= 2 ? len - 2 : 0);
        Bytes b = frame_bytes_len(num16(w[2], "id"), len, subnum(w[3]), Bytes(count, uint8_t(byte)));
        write_all(cn.fd, b, w[1].c_str());
        printf("%s: wrote a frame announcing len %u with %zu payload bytes\n", w[1].c_str(), len, count);
    } else if (c == "raw") {
        need(3, "raw NAME HEX");
        write_all(conn(w[1]).fd, hexarg(payload_of(w, 2)), w[1].c_str());
    } else if (c == "midframe") {
        need(5, "midframe NAME N ID SUB [HEX]");
        Conn& cn = conn(w[1]);
        Bytes b = frame_bytes(num16(w[3], "id"), subnum(w[4]), hexarg(payload_of(w, 5)));
        // An N beyond the end sends the whole frame. Otherwise the daemon sees the connection end
        // with a frame unfinished.
        size_t n = std::min<size_t>(num32(w[2], "count"), b.size());
        write_all(cn.fd, Bytes(b.begin(), b.begin() + long(n)), w[1].c_str());
        close(cn.fd);
        conns.erase(w[1]);
        printf("%s: closed after %zu of %zu bytes\n", w[1].c_str(), n, b.size());
    } else if (c == "flood") {
        need(5, "flood NAME COUNT ID SUB [HEX]");
        Conn& cn = conn(w[1]);
        uint32_t count = num32(w[2], "count");
        Bytes one = frame_bytes(num16(w[3], "id"), subnum(w[4]), hexarg(payload_of(w, 5)));
        uint64_t t0 = now_ms();
        Bytes batch;
        uint32_t sent = 0;
        // Copies go out in batches of up to 256: a COUNT of 600 is sent as 256, 256 and 88, and a
        // COUNT of 0 sends nothing.
        while (sent < count) {
            batch.clear();
            uint32_t k = 0;
            for (; k < 256 && sent + k < count; k++) batch.insert(batch.end(), one.begin(), one.end());
            // Answers pile up while flooding; read them so that neither side stalls.
            pump(0);
            write_all(cn.fd, batch, w[1].c_str());
            sent += k;
        }
        printf("%s: flooded %u frames (%zu bytes) in %llu ms\n", w[1].c_str(), count,
               size_t(count) * one.size(), (unsigned long long)(now_ms() - t0));
    } else if (c == "drain") {
        need(2, "drain NAME [MS]");
        Conn& cn = conn(w[1]);
        // Reads for the whole time even if the traffic pauses, then drops all that is queued,
        // including frames from before this step.
        uint64_t end = now_ms() + (w.size() > 2 ? num32(w[2], "time") : 300);
        while (now_ms() < end) pump(50);
        printf("%s: drained %zu frames\n", w[1].c_str(), cn.queue.size());
        cn.queue.clear();
    } else if (c == "data-connect" || c == "data-listen") {
        need(3, "data-connect|data-listen NAME PORT");
        if (datas.count(w[1])) throw Fail("data channel " + w[1] + " exists");
        unsigned port = num16(w[2], "port");
        auto d = std::make_unique<Data>();
        // A listening channel keeps fd at -1, so pump() ignores it until data-accept gives it a
        // peer.
        if (c == "data-connect") {
            d->fd =
                socket_local_client(port_name(port).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
            if (d->fd < 0) throw Fail("cannot connect to " + port_name(port) + ": " + strerror(errno));
        } else {
            d->listen =
                socket_local_server(port_name(port).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
            if (d->listen < 0) throw Fail("cannot listen on " + port_name(port) + ": " + strerror(errno));
        }
        datas[w[1]] = std::move(d);
        printf("%s: %s %s\n", w[1].c_str(), c == "data-connect" ? "connected to" : "listening on",
               port_name(port).c_str());
    } else if (c == "data-accept") {
        need(2, "data-accept NAME [TIMEOUT_MS]");
        Data& d = data(w[1]);
        // data-accept sets listen back to -1, so a second accept on the same channel fails here.
        if (d.listen < 0) throw Fail(w[1] + " is not listening");
        pollfd p{d.listen, POLLIN, 0};
        if (poll(&p, 1, int(limit_at(2))) <= 0) throw Fail("nobody connected");
        d.fd = accept4(d.listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (d.fd < 0) throw Fail(std::string("accept: ") + strerror(errno));
        close(d.listen);
        d.listen = -1;
        printf("%s: accepted\n", w[1].c_str());
    } else if (c == "data-send" || c == "data-send-text") {
        need(3, "data-send NAME HEX | data-send-text NAME TEXT");
        Data& d = data(w[1]);
        Bytes b;
        if (c == "data-send") {
            b = hexarg(payload_of(w, 2));
        } else {
            // Text keeps one space between its words, while payload_of() joins hex words without
            // any.
            for (size_t i = 2; i < w.size(); i++) {
                if (i > 2) b.push_back(' ');
                b.insert(b.end(), w[i].begin(), w[i].end());
            }
        }
        write_all(d.fd, b, w[1].c_str());
        printf("%s: sent %zu bytes\n", w[1].c_str(), b.size());
    } else if (c == "data-expect" || c == "data-expect-text") {
        need(3, "data-expect NAME HEX [TIMEOUT_MS] | data-expect-text NAME TEXT");
        Data& d = data(w[1]);
        Bytes want;
        // Text may have any number of words, which leaves no place for a time, so the default
        // applies. The hex form is a single word here and may be followed by one.
        uint32_t limit = timeout_ms;
        if (c == "data-expect") {
            want = hexarg(w[2]);
            limit = limit_at(3);
        } else {
            for (size_t i = 2; i < w.size(); i++) {
                if (i > 2) want.push_back(' ');
                want.insert(want.end(), w[i].begin(), w[i].end());
            }
        }
        uint64_t end = now_ms() + limit;
        while (d.in.size() < want.size() && !d.eof && now_ms() < end) pump(50);
        if (d.in.size() < want.size()) throw Fail("got only " + to_hex(d.in) + (d.eof ? " (closed)" : ""));
        // As many bytes as expected are taken, even if they differ: with ten bytes read and four
        // expected, six stay for the next step. Surplus bytes therefore do not fail this one.
        Bytes got(d.in.begin(), d.in.begin() + long(want.size()));
        d.in.erase(d.in.begin(), d.in.begin() + long(want.size()));
        if (got != want) throw Fail("data " + to_hex(got) + ", expected " + to_hex(want));
        printf("%s: received %zu bytes as expected\n", w[1].c_str(), got.size());
    } else if (c == "data-closed") {
        need(2, "data-closed NAME [TIMEOUT_MS]");
        Data& d = data(w[1]);
        uint64_t end = now_ms() + limit_at(2);
        while (!d.eof && now_ms() < end) pump(50);
        // Bytes still in the buffer do not matter; only the end of the stream counts.
        if (!d.eof) throw Fail("data channel still open");
        printf("%s: closed by the daemon\n", w[1].c_str());
    } else if (c == "data-close") {
        need(2, "data-close NAME");
        Data& d = data(w[1]);
        if (d.fd >= 0) close(d.fd);
        if (d.listen >= 0) close(d.listen);
        datas.erase(w[1]);
        printf("%s: closed\n", w[1].c_str());
    } else if (c == "tst-set" || c == "tst-get") {
        need(3, "tst-set|tst-get NAME WORD [ANSWER|none|any]");
        Conn& cn = conn(w[1]);
        uint32_t word = num32(w[2], "request word");
        Bytes p;
        put32(p, word);
        write_all(cn.fd, frame_bytes(c == "tst-set" ? 0x1163 : 0x1164, 14, p), w[1].c_str());
        // The id to wait for depends on the request word and not on which of the two steps sent
        // it: 0x11E9 for 0xFFFFFFFF and 0x11E8 for other words.
        uint16_t rsp = word == 0xFFFFFFFFu ? 0x11E9 : 0x11E8;
        Frame f;
        if (w.size() > 3 && w[3] == "none") return expect_no_answer(cn, rsp, w[1]);
        if (!wait_frame(cn, rsp, "*", timeout_ms, &f))
            throw Fail("no answer 0x" + std::string(rsp == 0x11E9 ? "11E9" : "11E8"));
        if (f.payload.size() != 4) throw Fail("answer of " + std::to_string(f.payload.size()) + " bytes");
        uint32_t a = get32(f.payload.data());
        printf("%s: %s 0x%08X -> 0x%04X 0x%08X\n", w[1].c_str(), c.c_str(), word, rsp, a);
        if (w.size() > 3 && w[3] != "any" && a != num32(w[3], "answer"))
            throw Fail("answer " + std::to_string(a) + ", expected " + w[3]);
    } else if (c == "tst-txrx") {
        need(3, "tst-txrx NAME HEX23 [MODE STATUS | none]");
        Conn& cn = conn(w[1]);
        Bytes req = hexarg(w[2]);
        // Checked before anything is sent; a request of another length can still be written with
        // the send step.
        if (req.size() != 23) throw Fail("a test request is 23 bytes, got " + std::to_string(req.size()));
        write_all(cn.fd, frame_bytes(0x1165, 14, req), w[1].c_str());
        Frame f;
        if (w.size() > 3 && w[3] == "none") return expect_no_answer(cn, 0x11EA, w[1]);
        if (!wait_frame(cn, 0x11EA, "*", timeout_ms, &f)) throw Fail("no answer 0x11EA");
        if (f.payload.size() != 8) throw Fail("answer of " + std::to_string(f.payload.size()) + " bytes");
        uint32_t mode = get32(f.payload.data()), status = get32(f.payload.data() + 4);
        printf("%s: tst-txrx -> mode 0x%X status 0x%X\n", w[1].c_str(), mode, status);
        // MODE and STATUS belong together and are compared only when both are given.
        if (w.size() > 4 && (mode != num32(w[3], "mode") || status != num32(w[4], "status")))
            throw Fail("answer differs from " + w[3] + " " + w[4]);
    } else if (c == "tst-cmd") {
        need(3, "tst-cmd NAME CMDWORD [HEX] [EXPECT_HEX|none]");
        Conn& cn = conn(w[1]);
        uint32_t word = num32(w[2], "command word");
        Bytes d = w.size() > 3 ? hexarg(w[3]) : Bytes{};
        Bytes p;
        put32(p, word);
        // The payload is the command word (4 bytes), the length of the data (2) and the data. For
        // the data 010203 the length bytes are 03 00.
        put16(p, uint16_t(d.size()));
        p.insert(p.end(), d.begin(), d.end());
        write_all(cn.fd, frame_bytes(0x1166, 14, p), w[1].c_str());
        Frame f;
        if (w.size() > 4 && w[4] == "none") return expect_no_answer(cn, 0x11EB, w[1]);
        if (!wait_frame(cn, 0x11EB, "*", timeout_ms, &f)) throw Fail("no answer 0x11EB");
        // The test for 6 bytes has to come first, or reading the length at offset 4 could run past
        // the payload. After that the announced length must fit exactly: a length of 3 needs 9
        // bytes.
        if (f.payload.size() < 6 || f.payload.size() != 6 + size_t(get16(f.payload.data() + 4)))
            throw Fail("malformed answer " + to_hex(f.payload));
        Bytes result(f.payload.begin() + 6, f.payload.end());
        printf("%s: tst-cmd 0x%08X -> 0x%08X %s\n", w[1].c_str(), word, get32(f.payload.data()),
               to_hex(result).c_str());
        if (w.size() > 4 && result != hexarg(w[4])) throw Fail("result differs from " + w[4]);
    } else if (ag::is_step(c)) {
        run_ag(w);
    } else if (dm::method_of_step(c)) {
        need(2, (c + " NAME ...").c_str());
        Conn& cn = conn(w[1]);
        uint16_t id;
        Bytes p;
        std::string err;
        if (!dm::encode(c, std::vector<std::string>(w.begin() + 2, w.end()), &id, &p, &err)) throw Fail(err);
        write_all(cn.fd, frame_bytes(0x1102, 2, tunnel_bytes(id, p)), w[1].c_str());
        printf("%s: call %u %s payload=%s\n", w[1].c_str(), id, dm::method_name(id), to_hex(p).c_str());
    } else if (c == "dm-wait" || c == "dm-no-signal") {
        need(3, "dm-wait NAME SIGNAL [MATCH...] [timeout=MS] | dm-no-signal NAME SIGNAL [MATCH...] [MS]");
        Conn& cn = conn(w[1]);
        int sig = dm::signal_by_name(w[2]);
        if (sig < 0) throw Fail("unknown signal " + w[2]);
        matched_wait(w, c == "dm-wait", "no signal ", "the signal arrived",
                     [&](const std::vector<dm::Match>& m, uint32_t limit, Frame* f) {
                         return wait_dm(cn, uint16_t(sig), m, limit, f);
                     });
    } else if (c == "dm-auto") {
        need(4, "dm-auto NAME pin|confirm|authorize POLICY");
        Conn& cn = conn(w[1]);
        const std::string& k = w[2];
        const std::string& v = w[3];
        if (k == "pin") {
            // An empty string marks that there is no policy, so "never" clears a PIN set earlier.
            // The word "refuse" is stored like a PIN and told apart in auto_answer().
            cn.auto_pin = v == "never" ? "" : v;
            if (v != "never" && w.size() > 4) throw Fail("a PIN is one word");
        } else if (k == "confirm") {
            if (v != "accept" && v != "refuse" && v != "never") throw Fail("bad policy " + v);
            // "never" has to be sorted out first: the comparison would give 0 for it, the same as
            // for "refuse".
            cn.auto_confirm = v == "never" ? -1 : v == "accept";
        } else if (k == "authorize") {
            // -2 marks an unknown word, because -1 already stands for "never".
            int a = v == "always" ? 0 : v == "once" ? 1 : v == "refuse" ? 2 : v == "never" ? -1 : -2;
            if (a == -2) throw Fail("bad policy " + v);
            cn.auto_authorize = a;
        } else {
            throw Fail("unknown request kind " + k);
        }
        printf("%s: auto %s %s\n", w[1].c_str(), k.c_str(), v.c_str());
    } else if (fm::command_of_step(c) || c == "fm-wait" || c == "fm-no") {
        fm_step(w, fm::set(), "fm", "FM");
    } else if (msgset::command_of_step(fmtx::set(), c) || c == "fmtx-wait" || c == "fmtx-no") {
        fm_step(w, fmtx::set(), "fmtx", "FM transmitter");
    } else if (ftps::command_of_step(c) || c == "ftps-wait" || c == "ftps-no" || c == "ftps-auto" ||
               c == "ftps-answer" || c == "ftps-spacing") {
        ftps_step(w);
    } else if (opp::method_of_step(c) || c == "op-wait" || c == "op-no-signal" || c == "op-auto" ||
               c == "op-answer" || c == "op-spacing") {
        op_step(w);
    } else if (mse::command_of_step(c) || c == "mse-wait" || c == "mse-no" || c == "mse-store" ||
               c == "mse-answer" || c == "mse-add") {
        mse_step(w);
    } else if (av::method_of_step(c) || c == "av-wait" || c == "av-no-signal") {
        av_step(w);
    } else if (dg::is_request(c) || c == "dg-wait" || c == "dg-no") {
        dg_step(w);
    } else if (c == "bt-enable" || c == "bt-disable") {
        bt_switch(c == "bt-enable", w);
    } else if (c == "sleep") {
        need(2, "sleep MS");
        // The time is spent in pump(), so frames are still read and automatic answers still go out
        // during a sleep.
        uint64_t end = now_ms() + num32(w[1], "time");
        while (now_ms() < end) pump(int(std::min<uint64_t>(end - now_ms(), 50)));
    } else if (c == "echo") {
        printf("%s\n", payload_of(w, 1).c_str());
    } else {
        throw Fail("unknown step " + c);
    }
}

void usage() {
    fprintf(stderr,
            "usage: bt_framework_client [-t TIMEOUT_MS] [-f SCRIPT|-] [STEP ...]\n"
            "each STEP is one quoted command, e.g. 'connect a' 'register a DTUN'\n"
            "see tools/bt_framework_client/README.md\n");
}

}  // namespace

int main(int argc, char** argv) {
    char perr[256];
    // A failure here returns 2, as do bad options and an empty list of steps; 1 is kept for a step
    // that failed.
    if (platform_check_settings(perr, sizeof perr) != 0) {
        fprintf(stderr, "bt_framework_client: %s\n", perr);
        return 2;
    }
    Client cl;
    // All steps are collected before the first one runs, so an unreadable script is reported
    // before anything is sent. where is "path:line" or "argument N" and opens the failure line.
    std::vector<std::pair<std::string, std::string>> steps;  // where, text
    // Options, scripts and steps may be mixed, and -f may be given more than once; the steps run
    // in the order given. -t holds for the whole run wherever it stands, and the last one wins.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a == "-t" && i + 1 < argc) {
            uint64_t v;
            // The bound of one hour also keeps the default time-out within the int that poll()
            // takes.
            if (!parse_num(argv[++i], &v) || v > 3600000) {
                fprintf(stderr, "bt_framework_client: bad time-out %s\n", argv[i]);
                return 2;
            }
            cl.timeout_ms = uint32_t(v);
        } else if (a == "-f" && i + 1 < argc) {
            std::string path = argv[++i];
            std::istream* in = &std::cin;
            std::ifstream f;
            if (path != "-") {
                f.open(path);
                if (!f) {
                    fprintf(stderr, "bt_framework_client: cannot read %s\n", path.c_str());
                    return 2;
                }
                in = &f;
            }
            // Counts all lines, blank ones and comments included, so that the number in a failure
            // agrees with the script.
            int n = 0;
            for (std::string line; std::getline(*in, line);) {
                n++;
                // Cuts at the first "#" wherever it stands, even inside a word. Steps given as
                // arguments are not cut, so a text with a "#" has to be passed that way.
                size_t h = line.find('#');
                if (h != std::string::npos) line.erase(h);
                if (!split_words(line).empty()) steps.push_back({path + ":" + std::to_string(n), line});
            }
        } else {
            steps.push_back({"argument " + std::to_string(i), a});
        }
    }
    if (steps.empty()) {
        usage();
        return 2;
    }
    // Writes out each line as it is finished, even into a pipe or a file, so a run that is cut
    // short still shows the steps it got through.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (auto& [where, text] : steps) {
        std::vector<std::string> w = split_words(text);
        // An argument of blanks only gets this far, as just the script lines were filtered above,
        // and run() needs at least one word.
        if (w.empty()) continue;
        try {
            cl.run(w);
        } catch (const Fail& e) {
            printf("FAIL %s: %s: %s\n", where.c_str(), text.c_str(), e.what());
            // Shows which frames had been read but taken by no step, to compare with what the
            // failed step was waiting for.
            cl.report_unread();
            return 1;
        }
    }
    // Unread frames are listed but do not fail the run. A script that must leave none behind can
    // end with a quiet step.
    cl.report_unread();
    printf("PASS %zu steps\n", steps.size());
    return 0;
}
