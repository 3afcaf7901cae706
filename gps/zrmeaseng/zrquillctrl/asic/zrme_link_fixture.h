// Test fixture of the chip link: a transport that keeps what was sent, machines that keep
// what they were dispatched, and a frame builder that writes chip frames independently of
// the sender (so that the framer is not tested against its own twin).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrme_crc8.h"
#include "zrme_evt_router.h"
#include "zrme_pckt_sender.h"
#include "zrme_pkt_rtr.h"
#include "zrutl_test_sink.h"

struct ZrTestTransport : ZrMeAsicTransport {
    void SendToAsic(const u8* data, s16 length) override {
        // Copies the bytes, so a frame can be examined whatever the sender does with its buffer
        // afterwards.
        writes.push_back(std::vector<u8>(data, data + length));
    }
    // Empty when nothing was sent, so that a test can fail on the size instead of reading past an
    // empty list.
    std::vector<u8> Last() const { return writes.empty() ? std::vector<u8>() : writes.back(); }
    std::vector<std::vector<u8>> writes;
};

struct ZrTestEvent {
    u8 signal;
    u8 parameter;
    u32 key;
    u8 channel;
    std::vector<u32> words;
};

// Keeps every event it is dispatched, with the packet the router was pointing at.
struct ZrTestMachine : ZrHsmActive {
    // Takes the address of the router pointer because the fixture sets that pointer only after the
    // machines are built; null leaves key, channel and words at their defaults.
    explicit ZrTestMachine(const char* name = "meDsp", ZrMeAsicPktRtr** router = nullptr)
        : ZrHsmActive(name, 0), router(router) {
        SetInitial(&Initial);
    }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        ZrTestMachine* m = static_cast<ZrTestMachine*>(me);
        // Signals up to Q_USER_SIG go to Top unrecorded, so events holds user signals only.
        if (e->signal > Q_USER_SIG) {
            ZrTestEvent t{e->signal, e->parameter, 0, 0, {}};
            if (m->router && *m->router) {
                // The packet is copied out during the dispatch, while the router still points at
                // it.
                const ZrMeRspPacket& r = (*m->router)->GetRspPacket();
                t.key = r.GetKey();
                t.channel = r.GetChannel();
                for (u32 i = 0; i < r.GetNumWords(); ++i) t.words.push_back(r.GetWord(i));
            }
            m->events.push_back(t);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    void Go(u8 priority) { Start(priority, storage, 8, nullptr); }
    ZrMeAsicPktRtr** router;
    ZrHsmEvent storage[8];
    std::vector<ZrTestEvent> events;
};

// A chip frame written straight from the wire format.
inline std::vector<u8> zrme_test_frame(u8 address, u8 id, u8 seq, const std::vector<u32>& words,
                                       bool badCrc = false) {
    // words must not be empty: the count byte is the size minus one, so one word gives count 0 and
    // a 12-byte frame.
    std::vector<u8> f = {0xFE, (u8)(words.size() - 1), 0xFD, address, id, seq};
    for (u32 w : words) {
        f.push_back((u8)w);
        f.push_back((u8)(w >> 8));
        f.push_back((u8)(w >> 16));
        f.push_back((u8)(w >> 24));
    }
    ZrMeCrc8 c;
    u8 crc = c.UpdateBytes(f.data(), (u32)f.size());
    // XOR with a nonzero value differs from the right CRC whatever the frame holds.
    f.push_back(badCrc ? (u8)(crc ^ 0x5A) : crc);
    f.push_back(0xFC);
    return f;
}

class ZrMeLinkTest : public ::testing::Test {
  protected:
    ZrMeLinkTest()
        : log(&sink),
          evt(pump),
          sender(stats, transport),
          rtr(evt, stats, sender, cfg),
          link(sender, rtr, cfg),
          acq("meAcqMgr", &rtrp) {
        // Set before the machines start or are registered, so the first dispatch finds the router.
        rtrp = &rtr;
        acq.Go(48);
        evt.RegisterAcqMgr(&acq);
        for (u32 c = 0; c < ZRME_MAX_CHANNELS; ++c) {
            dsp[c].router = &rtrp;
            dsp[c].Go((u8)c);
            evt.RegisterChannel(&dsp[c], c);
        }
        rtr.m_bRxEnabled = true;
    }
    // evt is declared before the machines and so outlives them; unregistering here keeps it from
    // holding pointers to destroyed ones.
    ~ZrMeLinkTest() override {
        for (u32 c = 0; c < ZRME_MAX_CHANNELS; ++c) {
            evt.UnregisterChannel(&dsp[c], c);
        }
        evt.UnregisterAcqMgr(&acq);
    }
    // The start frame arms the router.
    void Arm() {
        auto f = zrme_test_frame(0x40, 0, 0, {0x2012B1F1});
        rtr.ParseChipData(f.data(), (u32)f.size());
        // Drops what acq received while arming, so that tests count only their own events.
        acq.events.clear();
    }
    bool Feed(const std::vector<u8>& bytes) { return rtr.ParseChipData(bytes.data(), (u32)bytes.size()); }
    u32 DspEventCount() const {
        u32 n = 0;
        for (auto& d : dsp) n += (u32)d.events.size();
        return n;
    }

    // Declaration order is construction order: log needs sink, evt needs pump, sender needs stats
    // and transport, and rtr and link need what stands above them.
    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
    ZrMeLinkStats stats;
    ZrTestTransport transport;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender;
    ZrMeAsicPktRtr rtr;
    ZrMeAsicLink link;
    ZrMeAsicPktRtr* rtrp = nullptr;
    ZrTestMachine acq;
    ZrTestMachine dsp[ZRME_MAX_CHANNELS];
};
