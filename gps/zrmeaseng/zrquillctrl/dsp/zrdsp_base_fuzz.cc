// Chip reports through the signal-processing base handlers: any words, any length, any
// key, in any order; then the estimators and the report over what they left.
#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "zrdsp_base.h"
#include "zrdsp_binwmm.h"
#include "zrdsp_bitsync.h"
#include "zrdsp_ccrnmm.h"
#include "zrdsp_fuzz_world.h"

namespace {

// A bare ZrDspBase whose state machine settles in one state that hands its events up to Top. The
// handlers under test are therefore called directly by RunOnce, not reached through events.
class FuzzDsp : public ZrDspBase {
  public:
    FuzzDsp(u8 sv, ZrMeEvtRouter* r, ZrMeasAidFilter* a, ZrMeSrchObj* so, ZrMeAsicLink* ctx)
        : ZrDspBase(2, ZRDSP_LOG_CODE, sv, 2, false, 1, false, 0, r, a, so, ctx, ZrUtlSet96(), 0, 0, 0) {
        m_ucAlgo = 14;
        StartAndRegister(&Initial);
    }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Running);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Running(ZrHsm*, const ZrHsmEvent*) { return ZR_HSM_SUPER(&ZrHsm::Top); }
};

// Keys without a case in RunOnce's switch, such as the two plain numbers at the end, are still
// dispatched to channels 3 to 6 and then go to ProcessFullZoomCv.
const u32 kKeys[] = {ZRDSP_KEY_M3_CV,
                     ZRDSP_KEY_M3_CV_FLOAT,
                     ZRDSP_KEY_MINI_CV,
                     ZRDSP_KEY_HSS_FREQ,
                     ZRDSP_KEY_TRIGGER,
                     ZRDSP_KEY_CHAN_TIME,
                     ZRDSP_KEY_SNR,
                     ZRDSP_KEY_NORM_CV,
                     ZRDSP_KEY_ZOOM_CV,
                     ZRDSP_KEY_CHAN_STATE,
                     ZRDSP_KEY_BIT_SYNC_ROW,
                     ZRDSP_KEY_COARSE,
                     ZRDSP_KEY_SECOND_PEAK,
                     ZRDSP_KEY_VECTOR70,
                     ZRDSP_KEY_BIN_ABORT,
                     ZRDSP_KEY_SUBCOH,
                     ZRDSP_KEY_BIN_END,
                     ZRDSP_KEY_FREQ_WORD,
                     ZRDSP_KEY_BIT_HIST,
                     ZRDSP_KEY_NO_ENERGY,
                     0x2109,
                     0x8000};

// Byte 0 picks the satellite and byte 1 the configuration. Records follow: a key byte, a word
// count and that many little-endian words. The bytes 02 01 78 56 34 12 mean ZRDSP_KEY_MINI_CV with
// the single word 0x12345678.
void RunOnce(ZrDspFuzzWorld& w, const uint8_t* data, size_t size) {
    if (size < 2) return;
    // The objects are built in static storage with placement new, so each one needs the explicit
    // destructor call at the end before the next run reuses its bytes.
    alignas(FuzzDsp) static u8 storage[sizeof(FuzzDsp)];
    u8 sv = (u8)(data[0] % 72);
    // Set before the objects are built, so that a constructor reading the configuration sees the
    // values of this input.
    w.cfg.m_bGlonassCapable = data[1] & 1;
    w.cfg.m_eRfType = data[1] >> 3;
    FuzzDsp* d = new (storage) FuzzDsp(sv, &w.evt, w.aid, &w.so, &w.link);
    // The correlation acquisition's states take the same packets from the router.
    alignas(ZrDspCcrnmm) static u8 ccrStorage[sizeof(ZrDspCcrnmm)];
    // The arguments cut from byte 1 overlap: (data[1] % 6) - 4 spans -4 to 1 and 10 + (data[1] >>
    // 6) spans 10 to 13.
    ZrDspCcrnmm* ccr = new (ccrStorage)
        ZrDspCcrnmm(sv, 3, 0, &w.evt, &w.so, w.aid, &w.link, data[1] & 3, (s8)(data[1] % 6) - 4, 1000,
                    10 + (data[1] >> 6), (data[1] & 4) != 0, false);
    // And both bit-synchronisation objects, on channels of their own.
    alignas(ZrDsp2dbit) static u8 bit2Storage[sizeof(ZrDsp2dbit)];
    ZrDsp2dbit* bit2 = new (bit2Storage)
        ZrDsp2dbit(sv, 4, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(), false, data[1] & 1, 1e308);
    alignas(ZrDsp1dbit) static u8 bit1Storage[sizeof(ZrDsp1dbit)];
    ZrDsp1dbit* bit1 = new (bit1Storage)
        ZrDsp1dbit(sv, 5, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(), false, (data[1] & 2) != 0);
    // And the binning object, in a mode from the input.
    alignas(ZrDspBinwmm) static u8 binStorage[sizeof(ZrDspBinwmm)];
    ZrDspBinwmm* bin =
        new (binStorage) ZrDspBinwmm((u8)(sv % 71), 6, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(),
                                     1 + (data[1] >> 4) % 10, (data[1] & 8) != 0);
    // The mask leaves 0, 16, 32 or 48, so a zero block length is among the cases.
    d->m_usBlockMs = (u16)(data[1] & 0x30);
    d->m_usBlockMsPrev = 20;
    size_t i = 2;
    ZrMeRspPacket p;
    std::vector<u32> words;
    while (i + 2 <= size) {
        u32 key = kKeys[data[i] % (sizeof kKeys / sizeof kKeys[0])];
        u32 n = data[i + 1] % 130;
        i += 2;
        // Zero-filling first means that input which ends early still yields a packet of the
        // announced length, padded with zero words.
        words.assign(n, 0);
        for (u32 k = 0; k < n && i + 4 <= size; ++k, i += 4)
            words[k] =
                (u32)data[i] | ((u32)data[i + 1] << 8) | ((u32)data[i + 2] << 16) | ((u32)data[i + 3] << 24);
        // Attached afresh for each record, because assign may move the vector's buffer.
        p.Attach(key, (u16)words.size(), 2, words.empty() ? nullptr : words.data());
        // The index has already moved past the two header bytes, so skipping an empty record
        // cannot loop forever.
        if (words.empty()) continue;
        // 3 to 6 are the channel numbers given to ccr, bit2, bit1 and bin above. They see the
        // packet before d does.
        for (u8 ch = 3; ch <= 6; ++ch) {
            w.rtr.GetRspPacket().Attach(key, (u16)words.size(), ch, words.data());
            ZrHsmEvent ev = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
            w.evt.DispatchToDsp(ch, ev);
        }
        switch (key) {
            case ZRDSP_KEY_M3_CV:
                d->ProcessEgy0MiniCv(p);
                break;
            case ZRDSP_KEY_M3_CV_FLOAT: {
                float e;
                d->ProcessEgy0MiniCvFloat(p, &e);
                break;
            }
            case ZRDSP_KEY_MINI_CV: {
                ZrMeMiniCv cv;
                d->ProcessMiniCv(cv, p);
                break;
            }
            case ZRDSP_KEY_HSS_FREQ:
                d->ProcessHssFreq(p);
                break;
            case ZRDSP_KEY_TRIGGER:
                d->ProcessTrigger(p);
                break;
            case ZRDSP_KEY_CHAN_TIME:
                d->ProcessChanTime(p);
                break;
            case ZRDSP_KEY_SNR:
                d->ProcessSNR(p);
                break;
            case ZRDSP_KEY_NORM_CV:
                d->ProcessEgy0MiniCvNormal(p);
                break;
            case ZRDSP_KEY_ZOOM_CV:
                d->ProcessEgy0MiniCvZoom(p);
                break;
            case ZRDSP_KEY_CHAN_STATE:
                d->ProcessChanState(p);
                break;
            default:
                d->ProcessFullZoomCv(p);
                break;
        }
    }
    u8 flag;
    u32 mean, meanSq;
    d->CalculateMode1SnrNorm(&flag, &mean, &meanSq);
    d->CalculateMode1SnrZoom(&flag, &mean, &meanSq);
    // The reports need carrier, code phase and NC count, so they run only if earlier records or
    // programs left all three flags set.
    if (d->m_bHaveCarrier && d->m_bHaveCodePhase && d->m_bHaveNcCount) {
        d->ReportM1Normal(true);
        d->ReportM1Zoom(false, true);
    }
    d->~FuzzDsp();
    ccr->~ZrDspCcrnmm();
    bit2->~ZrDsp2dbit();
    bit1->~ZrDsp1dbit();
    bin->~ZrDspBinwmm();
    // Runs after the destructors, so the pump does its work with these five objects already gone.
    w.pump.Run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Comes before the world is built, so it is already in force for the static constructor on the
    // first call.
    ZrDspFuzzAbortOnAssert();
    static ZrDspFuzzWorld w(&FuzzDsp::Initial, false);
    RunOnce(w, data, size);
    // The same input again, with new objects but the world the first pass left behind, so state
    // carried over in w comes into play.
    RunOnce(w, data, size);
    return 0;
}
