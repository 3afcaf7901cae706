// Chip reports to the plus/minus-one reacquisition and power-managed tracking objects: any
// key of theirs, any words, any order.
#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "zrdsp_pm.h"
#include "zrme_link_harness.h"
#include "zrme_srchobj.h"

namespace {

struct NullTransport : ZrMeAsicTransport {
    void SendToAsic(const u8*, s16) override {}
};

ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);
ZrHsmPseudoState IdleInitial(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&Idle);
    return ZR_HSM_HANDLED;
}
ZrHsmPseudoState Idle(ZrHsm*, const ZrHsmEvent* e) {
    return e->signal >= Q_USER_SIG ? ZR_HSM_HANDLED : ZR_HSM_SUPER(&ZrHsm::Top);
}

struct World {
    World()
        : evt(pump),
          sender(stats, transport),
          rtr(evt, stats, sender, cfg),
          link(sender, rtr, cfg),
          so(0, 119, 2, 9, 1, 0, -1, nullptr, nullptr, false, false, 0, false, nullptr, nullptr, nullptr,
             nullptr, nullptr, nullptr, 0, 0, true),
          acq(1, 119, 2, 9, 1, 0, -1, nullptr, nullptr, false, false, 0, false, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, 0, 0, true) {
        // A configured chip: its NCO tables turn Doppler aiding into words.
        cfg.SetRefClock(26000000);
        cfg.SetChipType(3, false);
        aid = ZrMeasAidFilter::Create(nullptr, false, 0, 0);
        so.m_pAidFilter = aid;
        sender.Enable();
        so.SetInitial(&IdleInitial);
        so.Start(24, soQueue, 8, nullptr);
        evt.RegisterSo(0, &so);
        acq.SetInitial(&IdleInitial);
        acq.Start(48, acqQueue, 8, nullptr);
        evt.RegisterAcqMgr(&acq);
    }
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
    ZrMeLinkStats stats;
    NullTransport transport;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender;
    ZrMeAsicPktRtr rtr;
    ZrMeAsicLink link;
    ZrMeasAidFilter* aid;
    ZrMeSrchObj so;
    ZrHsmEvent soQueue[8];
    ZrMeSrchObj acq;
    ZrHsmEvent acqQueue[8];
};

const u32 kKeys[] = {ZRDSP_KEY_TRIGGER,  ZRDSP_KEY_SNR,     ZRDSP_KEY_ZOOM_CV,     ZRDSP_KEY_CHAN_STATE,
                     ZRDSP_KEY_HSS_FREQ, ZRDSP_KEY_NORM_CV, ZRDSP_KEY_M3_CV_FLOAT, 0x2109};

void RunOnce(World& w, const uint8_t* data, size_t size) {
    static const u8 kSvs[4] = {9, 23, 40, 55};
    u8 sv = kSvs[data[0] & 3];
    w.so.m_ulNowTargetLms = 5000;
    u16 block = (u16)(100 + 100 * (data[1] & 15));
    u16 corr = (u16)(5 + 5 * (data[1] >> 4));
    alignas(ZrDspPm1Reacq) static u8 s1[sizeof(ZrDspPm1Reacq)];
    alignas(ZrDspPmmTrk) static u8 s2[sizeof(ZrDspPmmTrk)];
    ZrDspPm1Reacq* a =
        new (s1) ZrDspPm1Reacq(sv, 3, 1, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(), false, block, corr);
    ZrDspPmmTrk* b =
        new (s2) ZrDspPmmTrk(sv, 4, 1, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(), false, block, corr);
    size_t i = 2;
    std::vector<u32> words;
    while (i + 2 <= size) {
        u32 key = kKeys[data[i] % (sizeof kKeys / sizeof kKeys[0])];
        u32 n = data[i + 1] % 24;
        i += 2;
        words.assign(n, 0);
        for (u32 k = 0; k < n && i + 4 <= size; ++k, i += 4)
            words[k] =
                (u32)data[i] | ((u32)data[i + 1] << 8) | ((u32)data[i + 2] << 16) | ((u32)data[i + 3] << 24);
        if (words.empty()) continue;
        for (u8 ch = 3; ch <= 4; ++ch) {
            w.rtr.GetRspPacket().Attach(key, (u16)words.size(), ch, words.data());
            ZrHsmEvent ev = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
            w.evt.DispatchToDsp(ch, ev);
        }
        w.pump.Run();
    }
    a->~ZrDspPm1Reacq();
    b->~ZrDspPmmTrk();
    w.pump.Run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An assertion on chip input is a finding: the sink ends the process.
    static ZrMeAbortSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0);
    zrutl_log = &record;
    static World w;
    if (size < 2) return 0;
    RunOnce(w, data, size);
    RunOnce(w, data, size);
    return 0;
}
