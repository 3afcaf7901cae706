// The bring-up machine driven by arbitrary chip frames and timer signals for any chip
// type. Chip input may only end the engine where the bring-up itself refuses the chip (a
// patch checksum that does not match, the obsolete chip version); any other assertion
// aborts, and ASan catches reads past a packet.
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "zrme_acqmgr_asicinit.h"
#include "zrme_crc8.h"
#include "zrme_link_harness.h"
#include "zrme_pkt_rtr.h"
#include "zrme_signal_name.h"

namespace {

jmp_buf g_jump;

struct Sink : ZrEngineLogSink {
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char*) override {}
    void Fatal(u32, const char*, va_list) override {}
    u32 GetTimeMs() override { return ++ms; }
    u32 GetTimeUs() override { return ms * 1000; }
    void AssertFailed(const char* file, int, const char*) override {
        if (file && strstr(file, "zrme_acqmgr_asicinit")) longjmp(g_jump, 1);
        abort();
    }
    u32 ms = 0;
};

struct Info : ZrMeChipInfoSink {
    void SetSvIdRanges(const u8*) override {}
    void SetChanCounts(u8, u8) override {}
    void SetAsicTimeRef(u32, u32, u16, u8, bool, double, double, bool) override {}
};

ZrMeAcqMgrAsicInit* g_sm;

// The acquisition manager's part: packet signals go to the bring-up at once.
struct Mgr : ZrHsmActive, ZrMeAsicInitHost {
    Mgr() : ZrHsmActive("meAcqMgr", 0) { SetInitial(&Initial); }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        if (e->signal == AI2AM_GOT_PACKET_SEQ_OK || e->signal == AI2AM_GOT_PACKET_SEQ_NO ||
            e->signal == AI2AM_HEARTBEAT) {
            if (g_sm) g_sm->Dispatch(e);
            return ZR_HSM_HANDLED;
        }
        if (e->signal > Q_USER_SIG) return ZR_HSM_HANDLED;
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    ZrHsmActive* Owner() override { return this; }
    u32 HeartbeatIntervalMs() override { return 1000; }
    u32 HeartbeatDividerMs() override { return divider; }
    void SetHeartbeatDividerMs(u32 ms) override { divider = ms; }
    bool CaptureSuppressed() override { return false; }
    void OnChanSetsFromMasks() override {}
    void OnBringupPacket() override {}
    void OnRadioDone() override {}
    ZrHsmEvent q[16];
    u32 divider = 1000;
};

const u8 kAddrs[] = {0x40, 0x2F, 0x38, 0x30, 0x21, 0x01, 0x3F, 0x3E};
const u8 kTimers[] = {AI2AI_STARTUPTIMER,     AI2AI_PATCHLOADTIMER,        AI2AI_WAIT_FOR_ECPU_RESET,
                      AI2AI_RESET_WAIT_TIMER, AI2AI_HEARTBEAT_START_TIMER, ME2AS_START_ASIC};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0);
    zrutl_log = &record;
    if (size < 2) return 0;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt(pump);
    ZrMeLinkStats stats;
    ZrMeDiscardTransport transport;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender(stats, transport);
    ZrMeAsicPktRtr rtr(evt, stats, sender, cfg);
    ZrMeAsicLink link(sender, rtr, cfg);
    Mgr mgr;
    mgr.Start(48, mgr.q, 16, nullptr);
    evt.RegisterAcqMgr(&mgr);
    rtr.m_bRxEnabled = true;
    // Clocks every chip type can plan: the fuzz is about chip input, not the configuration.
    static const u32 kRefs[] = {10000000, 26000000, 16800000, 19200000};
    cfg.SetRefClock(kRefs[(data[0] >> 4) & 3]);
    Info info;
    alignas(ZrMeAcqMgrAsicInit) static u8 storage[sizeof(ZrMeAcqMgrAsicInit)];
    if (setjmp(g_jump) == 0) {
        cfg.SetChipType(1 + data[0] % 10, data[1] & 1);  // configured types; 0 has no clocks
        g_sm = new (storage) ZrMeAcqMgrAsicInit(&link, &info, static_cast<ZrMeAsicInitHost*>(&mgr));
        ZrMeAcqMgrAsicInit* sm = g_sm;
        size_t pos = 2;
        u8 seq[256] = {};
        while (pos + 2 <= size) {
            u8 op = data[pos++];
            if (op & 0x80) {  // a timer signal
                ZrHsmEvent e = {kTimers[op % sizeof kTimers], 0};
                sm->Dispatch(&e);
                for (ZrHsmEvent q = mgr.m_queue.Get(); q.signal; q = mgr.m_queue.Get()) {
                }
                continue;
            }
            // A chip frame: address, id, 1..8 words.
            u8 addr = kAddrs[op & 7];
            u8 id = data[pos++];
            u32 n = 1 + ((op >> 3) & 7);
            u8 frame[8 + 4 * 8];
            frame[0] = 0xFE;
            frame[1] = (u8)(n - 1);
            frame[2] = 0xFD;
            frame[3] = addr;
            frame[4] = id;
            frame[5] = seq[addr]++;
            for (u32 i = 0; i < 4 * n; ++i) frame[6 + i] = pos < size ? data[pos++] : 0;
            ZrMeCrc8 c;
            frame[6 + 4 * n] = c.UpdateBytes(frame, 6 + 4 * n);
            frame[7 + 4 * n] = 0xFC;
            rtr.ParseChipData(frame, 8 + 4 * n);
        }
    }
    // After an assertion's jump only globals are trusted.
    if (g_sm) g_sm->~ZrMeAcqMgrAsicInit();
    g_sm = nullptr;
    evt.UnregisterAcqMgr(&mgr);
    return 0;
}
