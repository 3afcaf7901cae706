// Chip bytes into the acquisition manager once the chip is up (or in standby): heartbeats,
// captures, status packets and anything else. Nothing the chip sends may end the engine.
#include <stdarg.h>
#include <stdlib.h>

#include <new>

#include "zrme_acqmgr.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"

namespace {

// Logging is reported as on, so that the formatting code runs, but the lines are dropped. A failed
// assertion aborts, which the fuzzer records as a crash, while Fatal simply returns.
struct Sink : ZrEngineLogSink {
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char*) override {}
    void Fatal(u32, const char*, va_list) override {}
    u32 GetTimeMs() override { return ms += 3; }  // moves, so that no wait can hang
    u32 GetTimeUs() override { return ms * 1000; }
    void AssertFailed(const char*, int, const char*) override { abort(); }
    u32 ms = 0;
};

struct Pe : ZrMePosEngIf {
    void SetSIGMeasuement(const ZrMeas&) override {}
    void SetGpsSubframe(const ZrMeGpsSubframe&) override {}
    void SetSbasFrame(const ZrMeSbasFrame&) override {}
    void SetGlnsString(const ZrMeGlnsString&) override {}
    void SetDataBits(const ZrMeDataBits&) override {}
    void SetSvIdRanges(const u8*) override {}
    void SetChanCounts(u8, u8) override {}
    void SetAsicTimeRef(u32, u32, u16, u8, bool, double, double, bool) override {}
    void SendToAsic(const u8*, s16) override {}
    void AsicStopped() override {}
    void CntinReport(u8, double, u16) override {}
    void CwTestReport(bool, u32, float, double, double, bool) override {}
    void PpsCaptureReport(double) override {}
    void RefTimeCaptureReport(double, double) override {}
    void SetEpochTime(const ZrMeEpochTime&) override {}
    void SyncInReport(u8, double) override {}
    void StopCommBreakdown() override {}
    void StopAsicMismatch() override {}
};

// Eight entries, so the low three bits of the first input byte always give a valid index.
const u32 kTypes[] = {1, 3, 5, 7, 9, 4, 2, 8};

}  // namespace

// The first byte chooses the set-up: bits 0 to 2 the chip type, bit 3 standby, bit 4 sync-in and
// bit 5 PPS aiding. The rest is fed in as chip data.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1) return 0;
    static Sink sink;
    static ZrUtlLog log(&sink);
    log.SetPriMask(0xFF);
    log.SetFacMask(0xFFFFFFFF);
    zrutl_log = &log;
    static Pe pe;
    ZrHsmEventPump pump;
    ZrMeAsicCfg cfg;
    cfg.SetRefClock(26000000);
    cfg.SetChipType(kTypes[data[0] & 7], false);
    ZrMeGroupMgr group(1000);
    ZrMeasAidFilter* aid = ZrMeasAidFilter::Create(&pe, false, 0, 0);
    alignas(ZrMeAcqMgr) static u8 storage[sizeof(ZrMeAcqMgr)];
    ZrMeAcqMgr* m = new (storage) ZrMeAcqMgr(119, 48, &pe, cfg, pump, group, aid, 1000, 0);
    // Reporting the initialisation as complete skips the bring-up dialogue, which random bytes
    // would hardly ever get through.
    ZrHsmEvent up = {AI2AM_ASIC_INIT_COMPLETE, 0};
    m->Dispatch(&up);
    if (data[0] & 0x08) m->Post(ME2AM_STANDBY_ASIC);
    if (data[0] & 0x10) m->Post(ME2AS_START_SYNCIN);
    if (data[0] & 0x20) m->SetPpsAiding(true, 1000, 0, 1000);
    pump.Run();
    m->Link().m_rRouter.m_bRxEnabled = true;
    // With 600 bytes of input the 599 after the first go in as 268, 268 and 63. The pump runs
    // after each piece, so the events it raised are handled before more data arrives.
    for (size_t at = 1; at < size; at += 268) {
        const u32 n = (u32)(size - at < 268 ? size - at : 268);
        m->OnAsicData(data + at, n);
        log.UpdateClock();
        pump.Run();
    }
    // Placement new needs this explicit destructor call. The manager goes before the aiding filter
    // it was given, and the log pointer is cleared last, so both can still log while they are torn
    // down.
    m->~ZrMeAcqMgr();
    ZrMeasAidFilter::Destroy(nullptr);
    zrutl_log = nullptr;
    return 0;
}
