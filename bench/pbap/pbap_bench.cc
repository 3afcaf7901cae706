// Phonebook pulls of a database of 5000 contacts and 1000 calls: telecom/pb.vcf and
// telecom/cch.vcf from A's phonebook access server, through B's relay, by obex_peer's
// phonebook client, beside the same number of bytes written through a bare RFCOMM serial port
// from A to B in the same run on the same controller buffers. Then the cards the database
// call-outs build per second on their own, in this process, beside the cards per second that
// RFCOMM carries. Every pulled phonebook is read back by python3-vobject against the
// database's dump, and must equal the call-outs' own bytes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_daemons.h"
#include "bench_report.h"
#include "bta_pbs_co_int.h"
#include "vmk_cfg.h"

tZQE_APPL_CFG zqe_appl_cfg;

namespace {

using namespace bench_daemons;

constexpr int kContacts = 5000;
constexpr int kCalls = 1000;
const char kDb[] = "/data/data/com.android.providers.contacts/databases/contacts2.db";
const char kOwner[] = "/data/data/com.quintora.bt.app.system";

// ---- the call-outs in this process ----

struct Answer {
    INT32 handle = -1;
    UINT16 status = 1;
    UINT16 num = 0;
    bool final = false;
    bool came = false;
};
Answer g_answer;

}  // namespace

void bta_pbs_ci_open(INT32 handle, UINT16 status, UINT32) {
    g_answer = {handle, status, 0, false, true};
}
void bta_pbs_ci_read(INT32 handle, UINT16 num_read, UINT16 status, BOOLEAN final) {
    g_answer = {handle, status, num_read, final != 0, true};
}
void bta_pbs_ci_getvlist(UINT16 status, BOOLEAN final) {
    g_answer = {0, status, 0, final != 0, true};
}

namespace {

// The database, its dump and the owner's cards, made once under `master` (the process root).
struct Phonebook {
    std::string master, db, dump, owner;
    bool made = false;
    std::string pb, cch;  // what the call-outs build, for the pulls to equal
};
Phonebook g_pb;

bool make_phonebook() {
    if (g_pb.made) return true;
    const char* tmp = getenv("TMPDIR");
    g_pb.master = std::string(tmp && *tmp ? tmp : "/tmp") + "/pbap_bench_db";
    g_pb.db = g_pb.master + kDb;
    g_pb.dump = g_pb.master + "/dump.json";
    g_pb.owner = g_pb.master + kOwner;
    std::string cmd = "rm -rf '" + g_pb.master + "' && mkdir -p \"$(dirname '" + g_pb.db + "')\" '" +
                      g_pb.owner + "' && /usr/bin/python3 " CONTACTS_DB " '" + g_pb.db + "' --contacts " +
                      std::to_string(kContacts) + " --calls " + std::to_string(kCalls) + " --json '" +
                      g_pb.dump + "' --owner-vcards '" + g_pb.owner + "' > /dev/null";
    g_pb.made = system(cmd.c_str()) == 0;
    // the call-outs read the database under this process's root
    setenv("PLATFORM_ROOT", g_pb.master.c_str(), 1);
    setenv("PLATFORM_LOG", (g_pb.master + "/platform.log").c_str(), 1);
    snprintf(zqe_appl_cfg.contacts_db, sizeof zqe_appl_cfg.contacts_db, "%s", kDb);
    return g_pb.made;
}

// One whole pull by the call-outs, read in pieces of the size the server asks for; empty on
// a failed answer.
std::string callout_pull(const char* path) {
    tBTA_PBS_PULLPB_APP_PARAMS prm = {};
    prm.max_count = 0xFFFF;
    g_answer = {};
    pbs_sql_co_open(path, BTA_PBS_OPER_PULL_PB, &prm);
    if (!g_answer.came || g_answer.status != 0 || g_answer.handle < 0) return "";
    INT32 h = g_answer.handle;
    std::string out;
    std::vector<UINT8> buf(0xBFB1);
    for (;;) {
        g_answer = {};
        pbs_sql_co_read(h, BTA_PBS_OPER_PULL_PB, buf.data(), (UINT16)buf.size());
        if (!g_answer.came || g_answer.status != 0) {
            out.clear();
            break;
        }
        out.append((const char*)buf.data(), g_answer.num);
        if (g_answer.final) break;
    }
    pbs_sql_co_close();
    return out;
}

size_t cards_in(const std::string& s) {
    size_t n = 0;
    for (size_t at = 0; (at = s.find("BEGIN:VCARD", at)) != std::string::npos; at++) n++;
    return n;
}

// The phonebook and the combined call history built by the call-outs alone.
void BM_CallOutsBuildCards(benchmark::State& st, const char* path, size_t cards) {
    if (!make_phonebook()) {
        st.SkipWithError("the contacts database could not be made");
        return;
    }
    std::string got;
    for (auto _ : st) {
        got = callout_pull(path);
        if (cards_in(got) != cards) {
            st.SkipWithError("the call-outs did not build every card");
            return;
        }
    }
    const bool pb = std::string(path).find("pb.vcf") != std::string::npos;
    (pb ? g_pb.pb : g_pb.cch) = got;
    // kept beside the database, for a look when a pull disagrees
    std::ofstream(g_pb.master + (pb ? "/callouts-pb.vcf" : "/callouts-cch.vcf"), std::ios::binary) << got;
    st.SetBytesProcessed((int64_t)(st.iterations() * got.size()));
    st.counters["cards"] = (double)cards;
    st.counters["cards_per_s"] =
        benchmark::Counter((double)cards, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_CallOutsBuildCards, pb, "telecom/pb.vcf", kContacts + 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CallOutsBuildCards, cch, "telecom/cch.vcf", kCalls)->Unit(benchmark::kMillisecond);

// ---- the daemons ----

// A client fed its script a line at a time; a step is through once the client reads the
// line after it (it reads as it runs).
struct StepClient {
    std::string log;
    FILE* p = nullptr;
    size_t steps = 0;
    StepClient(const std::string& work, int port) : log(work + "/client.log") {
        p = popen(("cd '" + work + "' && timeout 300 python3 " OBEX_PEER " client 127.0.0.1:" +
                   std::to_string(port) + " > '" + log + "' 2>&1")
                      .c_str(),
                  "w");
    }
    void step(const std::string& lines) {
        steps++;
        fprintf(p, "%ssrm off\n", lines.c_str());
        fflush(p);
    }
    bool done(int ms) {
        return wait_for([&] { return lines_with(log, "client> srm off").size() >= steps; }, ms);
    }
    bool failed() {
        return !lines_with(log, "failed").empty() || !lines_with(log, "client: expected").empty();
    }
    int close() {
        fputs("disconnect\n", p);
        int s = pclose(p);
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
};

std::string read_all(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Seconds of one pull of `name` into `file` under B's work folder, from the pull's request
// to its last answer (the connection before it is not timed); -1 with `why`, the step that
// failed and what it waited for, when a step, the pull or its check failed (the daemons'
// roots are then kept).
double pull_seconds(const std::string& name, const std::string& file, const std::string& check,
                    const std::string& same_as, std::string* why) {
    TwoDaemons t;
    auto prepare = [](const std::string& root) {
        std::string a = root + "/a";
        std::string cmd = "mkdir -p \"$(dirname '" + a + kDb + "')\" '" + a + kOwner + "' '" + root +
                          "/work' && cp '" + g_pb.db + "' '" + a + kDb + "' && cp '" + g_pb.owner + "'/* '" +
                          a + kOwner + "/'";
        (void)!system(cmd.c_str());
        set_prop(a, "service.qntr.bt.activation", "1");
    };
    *why = kNoEntry;
    if (!t.up({}, prepare)) {
        t.down();
        return -1;
    }
    const std::string &ra = t.ra, &rb = t.rb, work = t.root + "/work";
    bool ok = wait_for([&] { return !lines_with(ra + "/log", "VMK_IFS: registered subsystem PBS").empty(); });
    if (!ok)
        *why = "A's phonebook server did not register (no \"VMK_IFS: registered subsystem PBS\" in 20 s)";
    // the framework enables the server and grants the one pull
    pid_t fw = ok ? spawn({FWC_BIN, "-t", "300000", "connect f", "register f PBS", "send f 0x113D PBS",
                           "expect f 0x11C2", "expect f 0x11C6 01", "send f 0x1140 PBS 0101"},
                          ra, ra + "/fwc.log")
                  : -1;
    entry(ra, "sec-app confirm=yes");
    entry(rb, "sec-app confirm=yes");
    // B finds the server's record (it is there once the server is enabled). A's daemon makes
    // its controller neither discoverable nor connectable once its modules have started,
    // some time after they registered: a page scan set before that write is undone by it,
    // and B's search then ends in a page timeout. So every search sets A's page scan first.
    int channel = 0;
    int searches = 0;
    std::string last;  // the last search's outcome
    for (; ok && channel == 0 && searches < 40; searches++) {
        size_t before = lines_with(rb + "/log", "vmkd-test: sdp done").size();
        emu_ctl(t.root + "/emu.ctl", "0:scan 2");
        entry(rb, std::string("sdp-search ") + kA + " 0x112F 1");
        ok = wait_for([&] { return lines_with(rb + "/log", "vmkd-test: sdp done").size() > before; }, 60000);
        if (!ok) {
            *why = "B's SDP search " + std::to_string(searches + 1) +
                   " for the phonebook server did not end (no new \"vmkd-test: sdp done\" in 60 s)";
            break;
        }
        last = lines_with(rb + "/log", "vmkd-test: sdp done").back();
        auto rec = lines_with(rb + "/log", "vmkd-test: sdp rec 0");
        size_t at = rec.empty() ? std::string::npos : rec.back().find("rfcomm ");
        channel = at == std::string::npos ? 0 : atoi(rec.back().c_str() + at + 7);
        if (channel == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ok && channel == 0) {
        ok = false;
        *why = "B's " + std::to_string(searches) +
               " SDP searches found no phonebook server record with an RFCOMM channel (the last: \"" + last +
               "\"; the framework client's output: " + ra + "/fwc.log.out)";
    }
    if (ok) entry(rb, std::string("obx-relay ") + kA + " " + std::to_string(channel) + " 0");
    if (ok &&
        !wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: obx relay listening tcp").empty(); })) {
        ok = false;
        *why = "B's OBEX relay to channel " + std::to_string(channel) +
               " did not listen (no \"vmkd-test: obx relay listening tcp\" in 20 s)";
    }
    auto l = lines_with(rb + "/log", "vmkd-test: obx relay listening tcp");
    int port = l.empty() ? 0 : atoi(l.back().c_str() + l.back().find("tcp ") + 4);
    if (ok && port <= 0) {
        ok = false;
        *why = "B's OBEX relay named no TCP port: \"" + l.back() + "\"";
    }
    double dt = -1;
    if (ok) {
        StepClient c(work, port);
        c.step("connect target pbap\n");
        ok = c.done(60000);
        if (!ok) *why = "the client's OBEX connect through B's relay did not end in 60 s";
        if (ok && c.failed()) {
            ok = false;
            *why = "the client's OBEX connect through B's relay failed";
        }
        auto t0 = std::chrono::steady_clock::now();
        if (ok) c.step("pull-pb " + name + " " + file + "\n");
        if (ok && !c.done(300000)) {
            ok = false;
            *why = "the client's pull of " + name + " did not end in 300 s";
        }
        dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (ok && c.failed()) {
            ok = false;
            *why = "the client's pull of " + name + " failed";
        }
        if (c.close() != 0 && ok) {
            ok = false;
            *why = "the client did not disconnect and end with status 0";
        }
        if (!ok) *why += " (its output: " + c.log + ")";
    }
    if (ok) {
        *why = "the pulled cards are not the database's";
        std::string out;
        FILE* p =
            popen(("cd '" + work + "' && /usr/bin/python3 " PB_CHECK " " + check + " 2>&1").c_str(), "r");
        char b[4096];
        size_t n;
        while (p && (n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        ok = p && pclose(p) == 0 && out.find(" ok") != std::string::npos;
        // the checker's last words go with the failure
        if (!ok)
            *why = "the pulled cards are not the database's: " +
                   out.substr(out.size() > 600 ? out.size() - 600 : 0);
    }
    if (ok) {
        *why = "the pulled bytes are not the call-outs' own";
        ok = read_all(work + "/" + file) == same_as;
    }
    stop(fw);
    t.down(!ok);
    if (!ok) *why += t.kept();
    return ok ? dt : -1;
}

void BM_PullDaemons(benchmark::State& st, const char* name, const char* kind) {
    bool pb = std::string(kind) == "pb";
    const std::string& same = pb ? g_pb.pb : g_pb.cch;
    if (!make_phonebook() || same.empty()) {
        st.SkipWithError("the call-outs' run before this one did not build the object");
        return;
    }
    for (auto _ : st) {
        std::string why;
        std::string check = pb ? "cards '" + g_pb.dump + "' pull.vcf 2.1 '" + g_pb.owner + "'"
                               : "calls '" + g_pb.dump + "' pull.vcf cch 2.1";
        double dt = pull_seconds(name, "pull.vcf", check, same, &why);
        static std::string said;
        said = why;
        if (!record(st, dt >= 0, dt, (int)same.size(), said.c_str())) return;
    }
}
BENCHMARK_CAPTURE(BM_PullDaemons, pb, "telecom/pb.vcf", "pb")->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_PullDaemons, cch, "telecom/cch.vcf", "cch")
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

// The same number of bytes through an RFCOMM serial port from A to B.
void BM_RawRfcomm(benchmark::State& st, const char* kind) {
    const std::string& same = std::string(kind) == "pb" ? g_pb.pb : g_pb.cch;
    if (same.empty()) {
        st.SkipWithError("the call-outs' run before this one did not build the object");
        return;
    }
    int bytes = (int)same.size();
    on_two_daemons(
        st, [&](TwoDaemons& t) { return rfcomm_serial_seconds(t, bytes); }, bytes,
        "the serial port did not carry every byte unchanged");
}
BENCHMARK_CAPTURE(BM_RawRfcomm, pb, "pb")->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_RawRfcomm, cch, "cch")->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    // a client that died takes its pipe with it: its step fails, not this program
    signal(SIGPIPE, SIG_IGN);
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    for (const char* k : {"pb", "cch"}) {
        std::string kind = k;
        const bench::Result* raw = rep.get("BM_RawRfcomm/" + kind);
        const bench::Result* pull = rep.get("BM_PullDaemons/" + kind);
        const bench::Result* co = rep.get("BM_CallOutsBuildCards/" + kind);
        size_t bytes = kind == "pb" ? g_pb.pb.size() : g_pb.cch.size();
        double cards = kind == "pb" ? kContacts + 1 : kCalls;
        if (raw && pull) {
            char line[200];
            snprintf(line, sizeof line,
                     "%s.vcf, %zu bytes: raw RFCOMM serial port %.3f s, pull between the daemons %.3f s", k,
                     bytes, raw->real_ns / 1e9, pull->real_ns / 1e9);
            rep.note(line);
        }
        double ratio = raw && pull && pull->real_ns > 0 ? raw->real_ns / pull->real_ns : 0;
        std::string label = kind + ".vcf pull throughput / raw RFCOMM in the same run";
        if (kind == "pb")
            rep.ratio(label, ratio, false, 0.7);
        else
            rep.info(label, ratio);
        // cards per second built by the call-outs against the cards per second RFCOMM carries
        double built = co && co->real_ns > 0 ? cards / (co->real_ns / 1e9) : 0;
        double carried = raw && raw->real_ns > 0 ? cards / (raw->real_ns / 1e9) : 0;
        if (co && raw) {
            char line[200];
            snprintf(line, sizeof line,
                     "%s.vcf: the call-outs build %.0f cards/s, RFCOMM carries %.0f cards/s", k, built,
                     carried);
            rep.note(line);
        }
        rep.ratio(kind + ".vcf cards built per second by the call-outs / cards carried per second by RFCOMM",
                  built > 0 && carried > 0 ? built / carried : 0, false, 1.0);
    }
    return rep.finish();
}
