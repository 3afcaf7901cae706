// Chip bytes per second through ParseChipData: a stream of long frames (1 to 67 words,
// heartbeats and per-channel packets), handed over in the engine's chunks of 268 bytes,
// in single bytes, and with damaged frames between good ones.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "zrme_crc8.h"
#include "zrme_pckt_sender.h"
#include "zrme_pkt_rtr.h"
#include "zrme_link_harness.h"

namespace {

struct Counter : ZrHsmActive {
    Counter() : ZrHsmActive("meBench", 0) { SetInitial(&Initial); }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    // Only signals above Q_USER_SIG are counted, as delivered packets; the rest are left to Top.
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        if (e->signal > Q_USER_SIG) {
            ++static_cast<Counter*>(me)->n;
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    ZrHsmEvent q[4];
    u64 n = 0;
};

// Appends one frame of 8 + 4 * words bytes: 36 for 7 words, 276 for 67, so the longest don't fit
// in one 268-byte chunk. The length byte holds words - 1, so words must be at least 1.
void Frame(std::vector<u8>& out, u8 address, u8 id, u8 seq, u32 words, std::mt19937& rng, bool damage) {
    // An offset is kept, not a pointer, because the vector may move as it grows.
    size_t at = out.size();
    out.insert(out.end(), {0xFE, (u8)(words - 1), 0xFD, address, id, seq});
    for (u32 i = 0; i < 4 * words; ++i) out.push_back((u8)rng());
    ZrMeCrc8 c;
    // The checksum covers everything from 0xFE through the payload. Damage flips only its lowest
    // bit, so length and markers stay right and just the checksum is wrong.
    out.push_back(c.UpdateBytes(&out[at], (u32)(out.size() - at)) ^ (damage ? 1 : 0));
    out.push_back(0xFC);
}

// The seed is fixed and faults don't change how many numbers are drawn, so the faulty stream holds
// the same frames as the clean one, apart from damaged checksums and stray bytes.
std::vector<u8> Stream(bool faults) {
    std::mt19937 rng(1);
    std::vector<u8> s;
    u8 seq[32] = {};
    for (u32 i = 0; i < 4000; ++i) {
        if (i % 10 == 0) {
            // Sequence numbers are kept per address, at index address - 0x60. Heartbeats use 0x6F,
            // which is also the address for ch 14, so both share seq[15].
            Frame(s, 0x6F, 0x0B, seq[15]++, 7, rng, false);  // heartbeat
            continue;
        }
        u8 ch = (u8)(i % 18);
        u32 words = 1 + rng() % 67;
        // Heartbeats are never damaged: frame 70 is a multiple of 7 but has already been written
        // above. A damaged frame still uses up its sequence number.
        bool damage = faults && i % 7 == 0;
        Frame(s, (u8)(0x61 + ch), (u8)(rng() % 0x20), seq[ch + 1]++, words, rng, damage);
        if (faults && i % 13 == 0) s.insert(s.end(), {0x01, 0x02, 0x03});
    }
    return s;
}

void Run(benchmark::State& state, bool faults, size_t chunk) {
    // The global log pointer is left set when Run returns, so the sink and the record are static
    // to outlive the call.
    static ZrMeAbortSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0);  // quiet: the measure is the parser
    zrutl_log = &record;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt(pump);
    ZrMeLinkStats stats;
    ZrMeDiscardTransport transport;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender(stats, transport);
    ZrMeAsicPktRtr rtr(evt, stats, sender, cfg);
    Counter acq;
    acq.Start(48, acq.q, 4, nullptr);
    evt.RegisterAcqMgr(&acq);
    Counter dsp[ZRME_MAX_CHANNELS];
    for (u32 c = 0; c < ZRME_MAX_CHANNELS; ++c) {
        dsp[c].Start((u8)c, dsp[c].q, 4, nullptr);
        evt.RegisterChannel(&dsp[c], c);
    }
    rtr.m_bRxEnabled = true;
    std::vector<u8> start;
    std::mt19937 rng(2);
    Frame(start, 0x40, 0, 0, 1, rng, false);
    rtr.ParseChipData(start.data(), (u32)start.size());
    std::vector<u8> s = Stream(faults);
    // Nothing here runs the pump, so the counters have to be up to date as soon as ParseChipData
    // returns.
    auto delivered = [&] {
        u64 n = acq.n;
        for (auto& d : dsp) n += d.n;
        return n;
    };
    u64 per_pass = 0;
    bool steady = true;
    for (auto _ : state) {
        u64 before = delivered();
        for (size_t pos = 0; pos < s.size(); pos += chunk) {
            // The last chunk is cut to what remains, so the parser is never given bytes beyond the
            // stream.
            size_t k = chunk < s.size() - pos ? chunk : s.size() - pos;
            rtr.ParseChipData(s.data() + pos, (u32)k);
        }
        // every pass of the same bytes must hand the machines the same packets
        u64 got = delivered() - before;
        // The first pass that delivers packets sets the figure the later ones must match. If it is
        // still 0 after the loop, nothing was delivered and the benchmark fails.
        if (per_pass == 0) per_pass = got;
        steady = steady && got == per_pass;
    }
    if (per_pass == 0 || !steady)
        state.SkipWithError("the packets delivered differ between passes of one stream");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
    u64 packets = acq.n;
    for (auto& d : dsp) packets += d.n;
    state.counters["packets"] = benchmark::Counter((double)packets, benchmark::Counter::kIsRate);
    // The counters are declared after evt and so destroyed before it. Unregistering them keeps the
    // router from holding pointers to dead objects.
    for (u32 c = 0; c < ZRME_MAX_CHANNELS; ++c) evt.UnregisterChannel(&dsp[c], c);
    evt.UnregisterAcqMgr(&acq);
}

void BM_Framer268(benchmark::State& s) {
    Run(s, false, 268);
}
void BM_FramerSingleBytes(benchmark::State& s) {
    Run(s, false, 1);
}
void BM_FramerWithFaults268(benchmark::State& s) {
    Run(s, true, 268);
}

BENCHMARK(BM_Framer268);
BENCHMARK(BM_FramerSingleBytes);
BENCHMARK(BM_FramerWithFaults268);

}  // namespace

// No peer: the figures are throughputs, with no goal set.
int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    for (const char* n : {"BM_Framer268", "BM_FramerSingleBytes", "BM_FramerWithFaults268"}) {
        // bytes_per_second is the counter that the library derives from SetBytesProcessed. A
        // missing result or counter is shown as 0.
        const bench::Result* r = rep.get(n);
        rep.info(
            std::string(n) + " MB/s",
            r ? r->counters.count("bytes_per_second") ? r->counters.at("bytes_per_second") / 1e6 : 0 : 0);
    }
    return rep.finish();
}
