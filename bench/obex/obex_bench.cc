// OBEX Put throughput between two daemons on the emulator's air, beside the same bytes
// written through a bare RFCOMM serial port, and over L2CAP beside a bare channel in
// enhanced retransmission mode, in one run, on the same controller buffers. B's OBEX server
// keeps the object in a folder; A's client Puts it with single response mode, so the client
// streams without waiting for each answer. obexftp's get of the same bytes from A's file
// transfer server, through B's relay, is measured beside the raw RFCOMM port.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "bench_daemons.h"
#include "bench_report.h"

namespace {

using namespace bench_daemons;

constexpr int kBytes = 4 << 20;

// The bytes written through an RFCOMM serial port on channel 5 from A to B.
void BM_RawRfcomm(benchmark::State& st) {
    on_two_daemons(
        st, [](TwoDaemons& t) { return rfcomm_serial_seconds(t, kBytes); }, kBytes,
        "the serial port did not carry every byte unchanged");
}
BENCHMARK(BM_RawRfcomm)->UseManualTime()->Iterations(1)->Repetitions(3);

// One OBEX Put of kBytes from A's client into B's server.
double obex_put_seconds(TwoDaemons& t, const std::string& server, const std::string& connect) {
    return bench_daemons::obex_put_seconds(t.rb, t.ra, kB, server, connect, kBytes);
}

// The same bytes as one OBEX Put from A's client into B's server on channel 5, with single
// response mode.
void BM_ObexPutRfcomm(benchmark::State& st) {
    on_two_daemons(
        st, [](TwoDaemons& t) { return obex_put_seconds(t, "5 target=ftp srm=1", "5 target=ftp srm=1"); },
        kBytes, "the OBEX Put did not store every byte unchanged");
}
BENCHMARK(BM_ObexPutRfcomm)->UseManualTime()->Iterations(1)->Repetitions(3);

constexpr const char* kL2cMtu = "1600";  // SDUs a bare channel's default pool holds whole

// The bytes written through a bare channel in enhanced retransmission mode from A to B, in
// SDUs as large as OBEX's packets below.
void BM_RawErtm(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        const std::string &ra = t.ra, &rb = t.rb;
        for (const std::string* r : {&ra, &rb}) {
            entry(*r, "l2c-fcr 3 31 20");
            entry(*r, std::string("l2c-cfg ") + kL2cMtu + " 0");
        }
        entry(rb, "l2c-listen 0x1001");
        entry(ra, std::string("l2c-connect 0x1001 ") + kB);
        bool ok = wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: l2c open cid 0x0040").empty(); },
                           60000);
        ok = ok &&
             wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: l2c open cid 0x0040").empty(); });
        auto t0 = std::chrono::steady_clock::now();
        if (ok) entry(ra, "l2c-write 0x0040 " + std::to_string(kBytes));
        std::string want = "bytes " + std::to_string(kBytes) + " sha256";
        ok = ok && wait_for(
                       [&] {
                           entry(rb, "l2c-sha 0x0040");
                           auto l = lines_with(rb + "/log", "vmkd-test: l2c rcvd cid 0x0040");
                           return !l.empty() && l.back().find(want) != std::string::npos;
                       },
                       120000);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto sent = lines_with(ra + "/log", "vmkd-test: l2c sent cid 0x0040");
        auto rcvd = lines_with(rb + "/log", "vmkd-test: l2c rcvd cid 0x0040");
        ok = ok && !sent.empty() && !rcvd.empty() && !sha_in(sent.back()).empty() &&
             sha_in(sent.back()) == sha_in(rcvd.back());
        t.down();
        if (!record(st, ok, dt, kBytes, "the channel did not carry every byte unchanged")) return;
    }
}
BENCHMARK(BM_RawErtm)->UseManualTime()->Iterations(1)->Repetitions(3);

// The same bytes as one OBEX Put over a channel in enhanced retransmission mode to B's PSM,
// one packet per SDU, with single response mode.
void BM_ObexPutL2cap(benchmark::State& st) {
    const std::string opts = std::string("target=ftp srm=1 psm=0x1005 mtu=") + kL2cMtu;
    on_two_daemons(
        st, [&](TwoDaemons& t) { return obex_put_seconds(t, "0 " + opts, "0 " + opts); }, kBytes,
        "the OBEX Put did not store every byte unchanged");
}
BENCHMARK(BM_ObexPutL2cap)->UseManualTime()->Iterations(1)->Repetitions(3);

// the SHA-256 of a file in hex, empty when it cannot be read
std::string sha(const std::string& f) {
    FILE* p = popen(("sha256sum '" + f + "' 2>/dev/null | cut -c1-64").c_str(), "r");
    char b[80] = "";
    if (p) {
        if (!fgets(b, sizeof b, p)) b[0] = 0;
        pclose(p);
    }
    return std::string(b);
}

// The same bytes as one object push from A's object push client into B's object push
// server, both driven by their framework clients: B's record gives its PSM, so the push runs
// over L2CAP with single response mode, in OBEX packets of 49111 bytes. Timed from the push
// method to the pushed signal (the SDP search and the connection are in it).
void BM_ObjectPushL2cap(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        auto prepare = [](const std::string& root) {
            std::string b = root + "/b";
            (void)!system(("mkdir -p '" + b + "/sdcard/opp' '" + root + "/a' && head -c " +
                           std::to_string(kBytes) + " /dev/urandom > '" + root + "/a/photo.bin'")
                              .c_str());
            set_prop(b, "service.qntr.bt.activation", "1");
            set_prop(b, "service.qntr.bt.TRC_BTAPP", "5");
        };
        if (!t.up({}, prepare)) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        const std::string &ra = t.ra, &rb = t.rb;
        bool ok = wait_for([&] { return !lines_with(rb + "/log", "OPS Supported Formats").empty(); });
        pid_t fb = spawn(
            {FWC_BIN, "-t", "120000", "connect d", "register d DTUN", "op-set-exchange-folder d /sdcard/opp",
             "op-auto d op=push grant", "op-wait d OPS_OBJECT_RECEIVED"},
            rb, rb + "/fwc.log");
        ok = ok && wait_for([&] { return !lines_with(rb + "/log", "btapp_op_set_exchange_folder").empty(); });
        /* B's modules came up after the scans were set: page scan again */
        emu_ctl(t.root + "/emu.ctl", "1:scan 2");
        entry(ra, "sec-app confirm=yes");
        entry(rb, "sec-app confirm=yes");
        auto t0 = std::chrono::steady_clock::now();
        pid_t fa = ok ? spawn({FWC_BIN, "-t", "120000", "connect d", "register d DTUN", "opc-enable d",
                               "op-wait d OPC_ENABLE", std::string("opc-push d ") + kB + " /photo.bin",
                               "op-wait d OPC_OBJECT_PUSHED status=0"},
                              ra, ra + "/fwc.log")
                      : -1;
        int status = -1;
        if (fa > 0) waitpid(fa, &status, 0);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && sha(ra + "/photo.bin").size() >= 64 &&
             sha(ra + "/photo.bin") == sha(rb + "/sdcard/opp/photo.bin");
        stop(fb);
        t.down();
        if (!record(st, ok, dt, kBytes, "the object push did not store every byte unchanged")) return;
    }
}
BENCHMARK(BM_ObjectPushL2cap)->UseManualTime()->Iterations(1)->Repetitions(3);

// The same bytes got by obexftp from A's file transfer server (its framework client granting
// every access) through B's relay on A's channel, so they cross the air from A to B as the
// serial port's do. Timed from obexftp's start to its end (its connection and the listing of
// nothing are in it); the got file must equal A's.
void BM_ObexftpGet(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        auto prepare = [](const std::string& root) {
            std::string a = root + "/a";
            (void)!system(("mkdir -p '" + a + "/sdcard/bt' '" + root + "/work' && head -c " +
                           std::to_string(kBytes) + " /dev/urandom > '" + a + "/sdcard/bt/obj.bin'")
                              .c_str());
            set_prop(a, "service.qntr.bt.activation", "1");
            set_prop(a, "service.qntr.bt.FTS_ROOT_FOLDER", "/sdcard/bt");
            set_prop(a, "service.qntr.bt.TRC_BTAPP", "5");
        };
        if (!t.up({}, prepare)) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        const std::string &ra = t.ra, &rb = t.rb;
        bool ok = wait_for([&] {
            return !lines_with(ra + "/log", "VMK_IF_RegisterSubSystem result = 0 vmk_if_fts_handle").empty();
        });
        pid_t fa =
            ok ? spawn({FWC_BIN, "-t", "120000", "connect f", "register f FTPS", "ftps-auto f grant",
                        "ftps-enable f", "ftps-wait f ENABLE_EVT", "ftps-wait f OPER_GET_CMPL_EVT status=0"},
                       ra, ra + "/fwc.log")
               : -1;
        ok = ok && wait_for([&] { return !lines_with(ra + "/log", "FTS:  SDP Registered").empty(); });
        /* A's modules came up after the scans were set: page scan again */
        emu_ctl(t.root + "/emu.ctl", "0:scan 2");
        entry(ra, "sec-app confirm=yes");
        entry(rb, "sec-app confirm=yes");
        if (ok) entry(rb, std::string("sdp-search ") + kA + " 0x1106 1");
        ok = ok && wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: sdp done").empty(); }, 60000);
        auto rec = lines_with(rb + "/log", "vmkd-test: sdp rec 0");
        size_t at = rec.empty() ? std::string::npos : rec.back().find("rfcomm ");
        int channel = at == std::string::npos ? 0 : atoi(rec.back().c_str() + at + 7);
        ok = ok && channel > 0;
        if (ok) entry(rb, std::string("obx-relay ") + kA + " " + std::to_string(channel) + " 0");
        ok = ok &&
             wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: obx relay listening tcp").empty(); });
        auto l = lines_with(rb + "/log", "vmkd-test: obx relay listening tcp");
        int port = l.empty() ? 0 : atoi(l.back().c_str() + l.back().find("tcp ") + 4);
        ok = ok && port > 0;
        auto t0 = std::chrono::steady_clock::now();
        int rc = ok ? system(("cd '" + t.root + "/work' && timeout 120 obexftp -n 127.0.0.1:" +
                              std::to_string(port) + " -g obj.bin > obexftp.log 2>&1")
                                 .c_str())
                    : -1;
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        (void)rc;  // obexftp ends with 255 also when it succeeded: the file decides
        std::string want = sha(ra + "/sdcard/bt/obj.bin");
        ok = ok && want.size() >= 64 && want == sha(t.root + "/work/obj.bin");
        if (fa > 0) stop(fa);
        t.down();
        if (!record(st, ok, dt, kBytes, "obexftp did not get every byte unchanged")) return;
    }
}
BENCHMARK(BM_ObexftpGet)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* raw = rep.get("BM_RawRfcomm");
    const bench::Result* obx = rep.get("BM_ObexPutRfcomm");
    if (raw && obx) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: raw RFCOMM serial port %.3f s, OBEX Put over RFCOMM %.3f s",
                 kBytes, raw->real_ns / 1e9, obx->real_ns / 1e9);
        rep.note(line);
    }
    const bench::Result* ftp = rep.get("BM_ObexftpGet");
    if (raw && ftp) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: raw RFCOMM serial port %.3f s, obexftp get over RFCOMM %.3f s",
                 kBytes, raw->real_ns / 1e9, ftp->real_ns / 1e9);
        rep.note(line);
    }
    // OBEX adds its packet headers and the server's file writes on the same port.
    rep.ratio("OBEX Put throughput over RFCOMM / raw RFCOMM in the same run",
              raw && obx && obx->real_ns > 0 ? raw->real_ns / obx->real_ns : 0, false, 0.9);
    // obexftp asks for each packet of the get (no single response mode over RFCOMM)
    rep.info("obexftp get throughput over RFCOMM / raw RFCOMM in the same run",
             raw && ftp && ftp->real_ns > 0 ? raw->real_ns / ftp->real_ns : 0);
    const bench::Result* ertm = rep.get("BM_RawErtm");
    const bench::Result* obl = rep.get("BM_ObexPutL2cap");
    if (ertm && obl) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: raw ERTM channel %.3f s, OBEX Put over L2CAP %.3f s", kBytes,
                 ertm->real_ns / 1e9, obl->real_ns / 1e9);
        rep.note(line);
    }
    rep.ratio("OBEX Put throughput over L2CAP with SRM / raw ERTM in the same run",
              ertm && obl && obl->real_ns > 0 ? ertm->real_ns / obl->real_ns : 0, false, 0.9);
    const bench::Result* opp = rep.get("BM_ObjectPushL2cap");
    if (ertm && opp) {
        char line[160];
        snprintf(line, sizeof line,
                 "%d bytes: raw ERTM channel %.3f s, object push between the daemons %.3f s", kBytes,
                 ertm->real_ns / 1e9, opp->real_ns / 1e9);
        rep.note(line);
    }
    // the goal is 80 % of the raw channel
    rep.ratio("Object push throughput over L2CAP / raw ERTM in the same run",
              ertm && opp && opp->real_ns > 0 ? ertm->real_ns / opp->real_ns : 0, false, 0.8);
    return rep.finish();
}
