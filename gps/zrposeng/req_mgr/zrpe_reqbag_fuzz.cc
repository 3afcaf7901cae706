// Requests as the host may make them, with any arguments, served by the request bag over
// a few epochs of arbitrary fix statuses and events. Whatever the arguments, no handler
// may stop the engine, and every sentence a request receives must be framed: at most
// 255 characters, "*hh\r\n" with the right checksum. Every request ends with exactly one
// done callback.
#include <stdlib.h>
#include <string.h>

#include "poscomp/zrpe_kf.h"
#include "zrpe_healthrec.h"
#include "zrpe_reqbag.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_log.h"

namespace {

// Turns fatal errors and failed assertions into an abort, which the fuzzer records as a crash.
// Lines are accepted and discarded.
struct AbortSink : ZrEngineLogSink {
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char*) override {}
    void Fatal(u32, const char*, va_list) override { abort(); }
    u32 GetTimeMs() override { return ms; }
    // The product is 32 bits wide and wraps: ms = 4294968 gives 704.
    u32 GetTimeUs() override { return ms * 1000; }
    void AssertFailed(const char*, int, const char*) override { abort(); }
    u32 ms = 0;
};

// Cuts the fuzzer's bytes into typed values. A short tail is padded with zero bytes, and once the
// input is used up every read gives zero, so any input length can drive a full run. T must be a
// type that may be filled by a raw byte copy.
struct Reader {
    const u8* p;
    size_t n;
    template <typename T>
    T Get() {
        T v;
        memset(&v, 0, sizeof v);
        size_t k = n < sizeof v ? n : sizeof v;
        memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

// Both arrays are indexed by a request's tag minus 1. At most seven requests are made per run, so
// eight entries are enough.
int g_done[8];
ZrRequest* g_reqs[8];

// Pool slots are reused once a request is released: requests are told apart by their tag.
int Index(ZrRequest* r) {
    intptr_t tag = (intptr_t)r->GetUserData();
    // A request without a tag, or with a damaged one, would index outside g_done, so it stops the
    // run here.
    if (tag < 1 || tag > 8) abort();
    return (int)tag - 1;
}

void on_nmea(ZrRequest*, const char* t, u32 n) {
    // Six characters is the shortest possible frame: "$*hh\r\n" with nothing between the dollar
    // sign and the star. The length passed in must also agree with the terminating zero.
    if (n < 6 || n > 255 || strlen(t) != n || t[0] != '$') abort();
    if (t[n - 2] != '\r' || t[n - 1] != '\n' || t[n - 5] != '*') abort();
    u8 x = 0;
    // The checksum is the XOR of the characters between '$' and '*', both left out. For
    // "$A*41\r\n", n is 7 and the loop covers only 'A', 0x41, so the digits must be '4' and '1',
    // in upper case.
    for (u32 i = 1; i < n - 5; ++i) x ^= (u8)t[i];
    static const char hex[] = "0123456789ABCDEF";
    if (t[n - 4] != hex[x >> 4] || t[n - 3] != hex[x & 15]) abort();
}
void on_done(ZrRequest* r) {
    // A second done callback aborts at once, while the call stack still shows who sent it. A
    // missing one can only be noticed at the end of the run.
    if (++g_done[Index(r)] > 1) abort();
}
void on_status(ZrRequest*, u32) {}
void on_result(ZrRequest*, const void*) {}
void on_timer(ZrRequest*) {}
void on_data(ZrRequest*, u32, const void*) {}

ZrRequest* Make(Reader& in) {
    // These five values are read before the kind is looked at, so each kind uses up the same bytes
    // and changing the kind byte does not shift the meaning of the rest of the input.
    u8 kind = in.Get<u8>() % 11;
    s16 timeout = in.Get<s16>();
    s32 accuracy = in.Get<s32>();
    u32 period = in.Get<u32>();
    u16 age = in.Get<u16>();
    ZrRequest* r = nullptr;
    switch (kind) {
        case ZR_REQ_PERIODIC:
            r = ZrRequest::CreatePeriodic(period, timeout, accuracy, on_status, nullptr, nullptr);
            break;
        case ZR_REQ_SINGLE_SHOT:
            r = ZrRequest::CreateSingleShot(timeout, accuracy, age, on_status, nullptr, nullptr);
            break;
        case ZR_REQ_MEAS_SINGLE_SHOT:
            r = ZrRequest::CreateMeasSingleShot(timeout, accuracy, 0, on_status, on_result, nullptr, nullptr,
                                                0);
            break;
        case ZR_REQ_MEAS_PERIODIC:
            r = ZrRequest::CreateMeasPeriodic(period, accuracy, 0, on_status, on_result, nullptr, nullptr, 0);
            break;
        case ZR_REQ_COLLECT_EPH:
            r = ZrRequest::CreateCollectEph(on_status, nullptr, nullptr);
            break;
        case ZR_REQ_QUERY_CNTIN:
            r = ZrRequest::CreateQueryCntin(on_status, nullptr, nullptr);
            break;
        case ZR_REQ_QUERY_SYNCIN:
            r = ZrRequest::CreateQuerySyncin(timeout, nullptr, nullptr, nullptr, on_status, nullptr, nullptr);
            break;
        case ZR_REQ_TIMER:
            r = ZrRequest::CreateTimer(age, period, on_timer, on_status, nullptr, nullptr);
            break;
        case ZR_REQ_FACTORY_TEST:
            // The low bit of age chooses between the two ways to create a factory test. In the
            // second, accuracy and period are split to supply two arguments each: accuracy
            // 0x00050007 gives 7 and 5, and period 0xFF02 gives 2 and -1.
            if (age & 1)
                r = ZrRequest::CreateFrqScan(period, (u32)accuracy, age, (u32)timeout, (u8)age, on_status,
                                             nullptr, nullptr);
            else
                r = ZrRequest::CreateFactoryTest((s16)accuracy, (s16)(accuracy >> 16),
                                                 (s32)(s8)(period & 0xFF), (s32)(s8)(period >> 8), timeout,
                                                 age, on_status, nullptr, nullptr);
            break;
        case ZR_REQ_QUERY_RQD_ASST_DATA:
            r = ZrRequest::CreateQueryRqdAsstData(on_status, on_result, nullptr, nullptr);
            break;
        default:
            r = ZrRequest::CreateQueryGpsData(period, on_status, on_data, nullptr, nullptr);
            break;
    }
    // A create call may refuse its arguments; the caller then skips this request.
    if (!r) return nullptr;
    r->SetNmeaCb(on_nmea);
    r->SetPositionCb(on_result);
    r->SetCntinCb(on_result);
    r->SetTestResultCb(on_result);
    r->SetDoneCb(on_done);
    r->SetGsvRate(in.Get<u16>());
    r->SetStopAfter(in.Get<s8>(), in.Get<s8>(), in.Get<s16>(), 1);
    r->startTime = in.Get<u32>();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static AbortSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0xFF);
    record.SetFacMask(0xFFFFFFFF);
    zrutl_log = &record;
    // The sink, log and settings are static and outlive a single input, so the pool, counters and
    // settings are reset on each call to keep one input from influencing the next.
    zrmem_init();
    memset(g_done, 0, sizeof g_done);
    memset(g_reqs, 0, sizeof g_reqs);

    Reader in{data, size};
    static ZrSettings settings;
    settings.enabledSvs.Clear();
    u32 sel = in.Get<u32>();
    for (u32 id = 1; id <= 70; ++id)
        if (sel & (1u << (id % 32))) settings.enabledSvs.Insert(id);
    ZrPeKF kf(nullptr, nullptr, nullptr);
    kf.m_uEnvMode = in.Get<u8>();
    // The filter state the accuracy answers read.
    const u8 state = in.Get<u8>();
    kf.m_bTightConvergeFlag = state & 1;
    kf.m_bExtOnly = (state >> 1) & 1;
    kf.m_bTunnel = (state >> 2) & 1;
    kf.m_bExtLocTrusted = (state >> 3) & 1;
    // The remainder keeps both counts within 0 to 15.
    kf.m_counts.cPr = s8(in.Get<u8>() % 16);
    kf.m_cPrState2 = s8(in.Get<u8>() % 16);
    kf.m_rtPrev.heading = in.Get<s16>() * 1e-3;
    kf.m_rtPrev.smHeading = in.Get<s16>() * 1e-3;
    ZrPeHealthRec health;
    {
        // The bag lives in its own block so that its destructor has run before the done counts are
        // checked.
        ZrPeReqBag bag(&settings, nullptr);
        // Up to seven requests for six slots, so the refusal of a full bag is exercised too.
        u8 count = in.Get<u8>() % 8;
        for (int i = 0; i < count; ++i) {
            ZrRequest* r = Make(in);
            if (!r) continue;
            g_reqs[i] = r;
            // The tag must be in place before the bag sees the request, because on_done looks it
            // up.
            r->SetUserData((void*)(intptr_t)(i + 1));
            u8 fin = 0;
            u8 epochTime = in.Get<u8>() & 1;
            if (!bag.AddNewRequest(r, in.Get<u32>(), &kf, epochTime, nullptr, &fin)) {
                // A refused request still belongs to this function, and finishing it here is what
                // brings its done count to 1.
                ZrRequest::Finish(r);
            }
        }
        u8 epochs = in.Get<u8>() % 6;
        for (int e = 0; e < epochs; ++e) {
            ZrPeFixRecord f = in.Get<ZrPeFixRecord>();
            u32 t = in.Get<u32>();
            // The log clock takes the same arbitrary time as the handlers, so it can jump forwards
            // or backwards between epochs.
            sink.ms = t;
            bag.SetCurrentTime(t);
            bag.StoreFixStatus(f, in.Get<u8>() & 1);
            ZrPeHdlrMeas m[3];
            for (auto& x : m) x = in.Get<ZrPeHdlrMeas>();
            ZrPeHdlrEpoch ep{t, 3, m};
            bag.SetSIGMeasuement(&ep);
            health.svCount = in.Get<u16>();
            bag.OutputNmea(&health, true, true);
            bag.SetFixStatus();
            // Any byte is passed as the status, so values above 5, which have no name in the log,
            // are covered.
            bag.SetCntinMeas(in.Get<u8>(), in.Get<f64>(), 0, 0);
            bag.SetFrqScanResult(in.Get<u16>(), in.Get<u8>() & 1, in.Get<f64>(), in.Get<f64>(),
                                 in.Get<f64>());
            bag.SetSatStatus(&health);
            bag.GetTimerPeriodMs(t);
            // Ends the requests in the middle of a run for one byte value in 256, so that later
            // epochs also meet an emptied bag.
            if (in.Get<u8>() == 0xA5) bag.TerminateEach();
            bag.CleanupAll();
        }
        // Terminating and then cleaning up must empty the bag whatever state the epochs left the
        // handlers in.
        bag.TerminateEach();
        bag.CleanupAll();
        if (!bag.IsEmpty()) abort();
    }
    for (int i = 0; i < 8; ++i)
        if (g_reqs[i] && g_done[i] != 1) abort();
    (void)g_reqs;
    zrutl_log = nullptr;
    return 0;
}
