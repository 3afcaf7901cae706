// What the signal-processing fuzz targets stand on: an engine that sends nowhere, a search
// object and an acquisition manager that take the DSP objects' reports, and a log on which
// an assertion ends the process.
#pragma once

#include <initializer_list>
#include <vector>

#include "zrme_link_harness.h"
#include "zrme_srchobj.h"

struct ZrDspFuzzTransport : ZrMeAsicTransport {
    void SendToAsic(const u8*, s16) override {}
};

// A state that takes every report and does nothing with it.
inline ZrHsmPseudoState ZrDspFuzzIdle(ZrHsm*, const ZrHsmEvent* e) {
    return e->signal >= Q_USER_SIG ? ZR_HSM_HANDLED : ZR_HSM_SUPER(&ZrHsm::Top);
}
inline ZrHsmPseudoState ZrDspFuzzIdleInitial(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&ZrDspFuzzIdle);
    return ZR_HSM_HANDLED;
}

// An assertion on chip input is a finding: the sink ends the process.
inline void ZrDspFuzzAbortOnAssert() {
    static ZrMeAbortSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0);
    zrutl_log = &record;
}

struct ZrDspFuzzWorld {
    // `configured`: a chip whose NCO tables turn Doppler aiding into words, and a search
    // object that holds the aiding filter; otherwise the bare objects.
    ZrDspFuzzWorld(ZrHsmState initial, bool configured)
        : evt(pump),
          sender(stats, transport),
          rtr(evt, stats, sender, cfg),
          link(sender, rtr, cfg),
          so(0, 119, 2, 9, 1, 0, -1, nullptr, nullptr, false, false, 0, false, nullptr, nullptr, nullptr,
             nullptr, nullptr, nullptr, 0, 0, true),
          acq(1, 119, 2, 9, 1, 0, -1, nullptr, nullptr, false, false, 0, false, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, 0, 0, true) {
        if (configured) {
            cfg.SetRefClock(26000000);
            cfg.SetChipType(3, false);
        }
        aid = ZrMeasAidFilter::Create(nullptr, false, 0, 0);
        if (configured) so.m_pAidFilter = aid;
        sender.Enable();
        so.SetInitial(initial);
        so.Start(24, soQueue, 8, nullptr);
        evt.RegisterSo(0, &so);
        acq.SetInitial(initial);
        acq.Start(48, acqQueue, 8, nullptr);
        evt.RegisterAcqMgr(&acq);
    }
    // The acquisition's measurement that handed the satellite over.
    void HandOver(u8 sv) {
        ZrMeDspMeas h(sv);
        h.m_ulClass = 6;
        h.m_dTimeSec = 0.5;
        h.m_dDopplerUnc = 5e-9;
        h.m_fCodeUncSec = 1e-7f;
        for (u32 f : {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP}) h.m_otFlags.Insert(f);
        aid->SetDspMeas(h);
    }
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
    ZrMeLinkStats stats;
    ZrDspFuzzTransport transport;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender;
    ZrMeAsicPktRtr rtr;
    ZrMeAsicLink link;
    ZrMeasAidFilter* aid;
    ZrMeSrchObj so;
    ZrHsmEvent soQueue[8];
    ZrMeSrchObj acq;
    ZrHsmEvent acqQueue[8];

    // The next n little-endian words of the input from data[*i] on (0 where it runs out).
    static void ReadWords(const uint8_t* data, size_t size, size_t* i, u32 n, std::vector<u32>* words) {
        words->assign(n, 0);
        for (u32 k = 0; k < n && *i + 4 <= size; ++k, *i += 4)
            (*words)[k] = (u32)data[*i] | ((u32)data[*i + 1] << 8) | ((u32)data[*i + 2] << 16) |
                          ((u32)data[*i + 3] << 24);
    }
    // One report of the key on each of the channels, then the queues run.
    void Deliver(u32 key, const std::vector<u32>& words, std::initializer_list<u8> channels) {
        for (u8 ch : channels) {
            rtr.GetRspPacket().Attach(key, (u16)words.size(), ch, words.data());
            ZrHsmEvent ev = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
            evt.DispatchToDsp(ch, ev);
        }
        pump.Run();
    }
};
