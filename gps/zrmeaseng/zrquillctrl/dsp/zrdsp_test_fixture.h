// Test fixture of the signal-processing objects: the chip link with a transport that keeps
// the frames sent, the real aid filter, a search object and an acquisition manager that
// keep the events posted to them, and a concrete object over the base.
#pragma once

#include <gtest/gtest.h>

#include <new>
#include <utility>
#include <vector>

#include "zrdsp_base.h"
#include "zrme_srchobj.h"
#include "zrutl_test_sink.h"

struct ZrDspTestTransport : ZrMeAsicTransport {
    // Each call becomes one element of writes. The bytes are copied, so a test can read them after
    // the sender has moved on.
    void SendToAsic(const u8* data, s16 length) override {
        writes.push_back(std::vector<u8>(data, data + length));
    }
    std::vector<std::vector<u8>> writes;
};

// One long frame read straight from the wire format: FE n-1 FD address id seq words CRC FC.
struct ZrDspTestFrame {
    // Only the low six bits of the address byte are kept, so a test compares against values 0 to
    // 63.
    u8 address;
    u8 id;
    std::vector<u32> words;
};

// Each write is scanned on its own, so a frame split over two writes is not put together. The CRC
// and the closing FC are stepped over without being checked; a test that cares about them must
// look at the raw bytes.
inline std::vector<ZrDspTestFrame> zrdsp_test_frames(const std::vector<std::vector<u8>>& writes) {
    std::vector<ZrDspTestFrame> out;
    for (auto& w : writes) {
        size_t i = 0;
        // Six header bytes and two trailing bytes are the least a frame can take, which also keeps
        // the header reads below inside the buffer.
        while (i + 8 <= w.size()) {
            if (w[i] != 0xFE || w[i + 2] != 0xFD) {
                // Bytes that do not open a long frame are skipped one at a time until the next FE
                // x FD pattern.
                ++i;
                continue;
            }
            // The length byte holds the word count less one: 0 means one word and a frame of 12
            // bytes, 2 means three words and 20 bytes.
            u32 n = (u32)w[i + 1] + 1;
            // A frame cut short by the end of the write is dropped, and the scan of that write
            // ends there.
            if (i + 6 + 4 * n + 2 > w.size()) break;
            ZrDspTestFrame f{(u8)(w[i + 3] & 0x3F), w[i + 4], {}};
            for (u32 k = 0; k < n; ++k) {
                const u8* b = &w[i + 6 + 4 * k];
                // Words are little-endian: the bytes 78 56 34 12 give 0x12345678.
                f.words.push_back((u32)b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16) | ((u32)b[3] << 24));
            }
            out.push_back(f);
            i += 6 + 4 * n + 2;
        }
    }
    return out;
}

// Keeps the events posted to it once the pump delivers them.
struct ZrDspTestMachine : ZrHsmActive {
    // The constructor only names the initial state; the owner must still call Start with the queue
    // storage before events can be delivered.
    explicit ZrDspTestMachine(const char* name) : ZrHsmActive(name, 0) { SetInitial(&Initial); }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        // Framework signals lie below Q_USER_SIG and go to the top state, so events holds only
        // what was sent to the machine, in order of delivery.
        if (e->signal >= Q_USER_SIG) {
            static_cast<ZrDspTestMachine*>(me)->events.push_back(*e);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    // Queue memory for Start, separate from events: it bounds what may wait between two pump runs,
    // while events grows for the whole test.
    ZrHsmEvent storage[16];
    std::vector<ZrHsmEvent> events;
};

// A real search object underneath, so DSP objects can use its data, but with its state machine
// replaced by one state that records events instead of acting on them.
struct ZrDspTestSo : ZrMeSrchObj {
    ZrDspTestSo()
        : ZrMeSrchObj(0, ZRME_SO_LOG_CODE, 3, 9, 1, 0, -1, nullptr, nullptr, false, false, 0, false, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, true) {
        SetInitial(&Initial);
    }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        if (e->signal >= Q_USER_SIG) {
            static_cast<ZrDspTestSo*>(me)->events.push_back(*e);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    void SetAcqMgrDspMeas(const ZrMeDspMeas& m) override {
        // The base still takes the measurement, so its own handling stays in effect; the counter
        // merely shows how often it was called.
        ZrMeSrchObj::SetAcqMgrDspMeas(m);
        ++acqMeas;
    }
    // The base is not called here, so a detection is recorded and has no further effect.
    void AddDetectedSv(u8 sv, s16 dopplerPpb) override { detected.push_back({sv, dopplerPpb}); }
    ZrHsmEvent storage[16];
    std::vector<ZrHsmEvent> events;
    u32 acqMeas = 0;
    std::vector<std::pair<u8, s16>> detected;  // what the manager's detected list was handed
};

// The least concrete object: one running state that serves the base handlers by key.
class ZrDspTestObj : public ZrDspBase {
  public:
    ZrDspTestObj(u8 sv, s8 chan, u32 algo, s8 soIdx, ZrMeEvtRouter* r, ZrMeasAidFilter* a, ZrMeSrchObj* so,
                 ZrMeAsicLink* ctx, bool bat = false, bool toAcq = false)
        : ZrDspBase(chan, ZRDSP_LOG_CODE, sv, chan, bat, 1, toAcq, soIdx, r, a, so, ctx, ZrUtlSet96(), 0, 0,
                    0) {
        // Set before the start, so that the algorithm number is already there when the state
        // machine begins to run.
        m_ucAlgo = algo;
        StartAndRegister(&Initial);
    }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Running);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e) {
        ZrDspTestObj* d = static_cast<ZrDspTestObj*>(me);
        if (e->signal == AI2DSP_GOT_PACKET_SEQ_OK) {
            // The event carries no packet. The handler fetches the router's current one, so a
            // packet has to be attached before the event is dispatched.
            d->Serve(d->m_pAsicCtx->m_rRouter.GetRspPacket());
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    // Calls the base handler that belongs to the packet's key, so a test reaches each of them
    // through the normal packet path. A key not listed is ignored.
    void Serve(const ZrMeRspPacket& p) {
        switch (p.GetKey()) {
            case ZRDSP_KEY_TRIGGER:
                ProcessTrigger(p);
                break;
            case ZRDSP_KEY_CHAN_TIME:
                lastChanTime = ProcessChanTime(p);
                break;
            case ZRDSP_KEY_SNR:
                ProcessSNR(p);
                break;
            case ZRDSP_KEY_CHAN_STATE:
                ProcessChanState(p);
                break;
            case ZRDSP_KEY_NORM_CV:
                ProcessEgy0MiniCvNormal(p);
                break;
            case ZRDSP_KEY_ZOOM_CV:
                ProcessEgy0MiniCvZoom(p);
                break;
            case ZRDSP_KEY_M3_CV:
                ProcessEgy0MiniCv(p);
                break;
            case ZRDSP_KEY_M3_CV_FLOAT:
                ProcessEgy0MiniCvFloat(p, &floatErr);
                break;
            case ZRDSP_KEY_HSS_FREQ:
                ProcessHssFreq(p);
                break;
            case ZRDSP_KEY_MINI_CV: {
                // The result is local and discarded; tests of this key can only observe what the
                // handler does besides filling it.
                ZrMeMiniCv cv;
                ProcessMiniCv(cv, p);
                break;
            }
            default:
                break;
        }
    }
    double lastChanTime = 0.0;
    float floatErr = 0.0f;
};

class ZrDspTest : public ::testing::Test {
  protected:
    ZrDspTest()
        : log(&sink),
          evt(pump),
          sender(stats, transport),
          rtr(evt, stats, sender, cfg),
          link(sender, rtr, cfg),
          acq("mesmAcqMgr") {
        aid = ZrMeasAidFilter::Create(nullptr, false, 0, 0);
        // The search object and the DSP objects made later share this one filter, so a test sees
        // the same aiding data from both sides.
        so.m_pAidFilter = aid;
        acq.Start(48, acq.storage, 16, nullptr);
        evt.RegisterAcqMgr(&acq);
        so.Start(24, so.storage, 16, nullptr);
        evt.RegisterSo(0, &so);
        sender.Enable();
    }
    ~ZrDspTest() override {
        // The DSP object goes first, since it holds pointers to the router, the filter, the search
        // object and the link. The filter goes last, once the users are out of the router.
        Drop();
        evt.UnregisterSo(0, &so);
        evt.UnregisterAcqMgr(&acq);
        ZrMeasAidFilter::Destroy(nullptr);
    }
    // One DSP object exists at a time: a second call destroys the first, and pointers returned
    // earlier then refer to the new object's memory or to nothing valid.
    ZrDspTestObj* Make(u8 sv, u32 algo = 14, s8 soIdx = 0, bool bat = false, bool toAcq = false,
                       s8 chan = 3) {
        Drop();
        dsp = new (storage) ZrDspTestObj(sv, chan, algo, soIdx, &evt, aid, &so, &link, bat, toAcq);
        return dsp;
    }
    void Drop() {
        // The object was built by placement new in storage, so its destructor is called directly
        // and no memory is freed. Clearing the pointer makes a repeated Drop harmless.
        if (dsp) dsp->~ZrDspTestObj();
        dsp = nullptr;
    }
    // Hands the channel's object one packet as the router would: current at the router
    // while the event is dispatched.
    void FeedChan(u8 chan, u32 key, const std::vector<u32>& words, u8 signal = AI2DSP_GOT_PACKET_SEQ_OK) {
        // The packet is given a bare pointer to the words, so they are kept in a member that
        // outlives this call, even when the caller passed a temporary.
        payload = words;
        rtr.GetRspPacket().Attach(key, (u16)payload.size(), chan, payload.empty() ? nullptr : payload.data());
        ZrHsmEvent e = {signal, 0};
        evt.DispatchToDsp(chan, e);
    }
    // Needs an object from Make, whose channel it uses. FeedChan can also address a channel that
    // has no object, where the router drops the event.
    void Feed(u32 key, const std::vector<u32>& words) { FeedChan((u8)dsp->m_cChan, key, words); }
    std::vector<ZrDspTestFrame> Frames() const { return zrdsp_test_frames(transport.writes); }
    // Parses all writes since the start of the test, so the result includes frames sent while the
    // object was being constructed unless the test clears transport.writes.
    std::vector<ZrDspTestFrame> FramesTo(u8 address, u8 id) const {
        std::vector<ZrDspTestFrame> out;
        for (auto& f : Frames())
            if (f.address == address && f.id == id) out.push_back(f);
        return out;
    }

    // Members are constructed in this order, and later ones take references to earlier ones: the
    // router needs the pump, the sender needs stats and transport, and the link needs sender,
    // packet router and configuration. Keep that order when adding members.
    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
    ZrMeLinkStats stats;
    ZrDspTestTransport transport;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender;
    ZrMeAsicPktRtr rtr;
    ZrMeAsicLink link;
    ZrMeasAidFilter* aid = nullptr;
    ZrDspTestMachine acq;
    ZrDspTestSo so;
    alignas(ZrDspTestObj) u8 storage[sizeof(ZrDspTestObj)];
    ZrDspTestObj* dsp = nullptr;
    std::vector<u32> payload;
};
