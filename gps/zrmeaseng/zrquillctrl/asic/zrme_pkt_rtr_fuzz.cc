// Receive framer and router driven by arbitrary chip bytes in arbitrary chunks. Nothing
// the chip sends may end the engine: an assertion here is a failure (the sink aborts),
// and ASan catches any read past the frame buffer.
#include <stdlib.h>

#include "zrme_pckt_sender.h"
#include "zrme_pkt_rtr.h"
#include "zrme_link_harness.h"

namespace {

// Reads every word of every packet it is handed, through the view.
struct Reader : ZrHsmActive {
    explicit Reader(ZrMeAsicPktRtr** r) : ZrHsmActive("meFuzz", 0), rtr(r) { SetInitial(&Initial); }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        Reader* r = static_cast<Reader*>(me);
        if (e->signal > Q_USER_SIG) {
            const ZrMeRspPacket& p = (*r->rtr)->GetRspPacket();
            for (u32 i = 0; i < 70; ++i) r->sum += p.GetWord(i);
            u8 nib[18];
            p.GetHbNibbles(nib, true, true);
            ZrMeMiniCv cv;
            p.GetMiniCv(cv);
            ZrMeBitSyncBlock b[4];
            p.GetBitSyncBlock(b, 4);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    ZrMeAsicPktRtr** rtr;
    ZrHsmEvent q[4];
    u32 sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrMeAbortSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0);  // quiet: the fuzz is about the parser, not the formatter
    zrutl_log = &record;
    if (size < 2) return 0;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt(pump);
    ZrMeLinkStats stats;
    ZrMeDiscardTransport transport;
    ZrMeAsicCfg cfg;
    cfg.m_bAltAddrBase = data[0] & 1;
    ZrMeAsicPcktSender sender(stats, transport);
    ZrMeAsicPktRtr* rp = nullptr;
    ZrMeAsicPktRtr rtr(evt, stats, sender, cfg);
    rp = &rtr;
    rtr.SetZeroTolerant(data[0] & 2);
    Reader acq(&rp);
    acq.Start(48, acq.q, 4, nullptr);
    evt.RegisterAcqMgr(&acq);
    Reader dsp[ZRME_MAX_CHANNELS] = {Reader(&rp), Reader(&rp), Reader(&rp), Reader(&rp), Reader(&rp),
                                     Reader(&rp), Reader(&rp), Reader(&rp), Reader(&rp), Reader(&rp),
                                     Reader(&rp), Reader(&rp), Reader(&rp), Reader(&rp), Reader(&rp),
                                     Reader(&rp), Reader(&rp), Reader(&rp)};
    for (u32 c = 0; c < ZRME_MAX_CHANNELS; ++c) {
        dsp[c].Start((u8)c, dsp[c].q, 4, nullptr);
        evt.RegisterChannel(&dsp[c], c);
    }
    rtr.m_bRxEnabled = true;
    // Arm first, so that everything after it is dispatched.
    static const u8 kStart[] = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x00, 0xF1, 0xB1, 0x12, 0x20, 0x00, 0xFC};
    u8 start[sizeof kStart];
    for (u32 i = 0; i < sizeof kStart; ++i) start[i] = kStart[i];
    ZrMeCrc8 c;
    start[10] = c.UpdateBytes(start, 10);
    if (data[0] & 4) rtr.ParseChipData(start, sizeof start);
    // The second byte seeds the chunk sizes.
    u32 seed = data[1] | 1;
    size_t pos = 2;
    while (pos < size) {
        seed = seed * 1103515245u + 12345u;
        size_t k = 1 + (seed >> 16) % 300;
        if (k > size - pos) k = size - pos;
        rtr.ParseChipData(data + pos, (u32)k);
        if (rtr.HeldBytes() > ZRME_RX_FRAME_BYTES) abort();
        pos += k;
    }
    rtr.DrainHeld();
    for (u32 ch = 0; ch < ZRME_MAX_CHANNELS; ++ch) evt.UnregisterChannel(&dsp[ch], ch);
    evt.UnregisterAcqMgr(&acq);
    return 0;
}
