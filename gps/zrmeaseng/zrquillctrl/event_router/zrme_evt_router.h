// Event router of the measurement engine: who plays which role now, and the two ways of
// handing a role an event.
//
// Ground rules
// - One instance inside the acquisition manager; main thread only.
// - Dispatch runs the target's state machine on the caller's stack before returning (the
//   packet router dispatches inside the host's chip-data call). Post appends to the
//   target's queue; the event pump delivers it at the target's priority.
// - Active objects (acquisition manager, power-mode manager, DSP objects, search objects)
//   enter the event pump when they register and leave it when they unregister; the
//   acquisition manager's sub-machines are only dispatched to.
// - A role used while empty, an index above 17, a double registration or unregistering a
//   stranger is a fatal assertion; the only exception is DispatchToDsp, which drops the
//   event of a channel without a DSP object.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_signal_name.h"
#include "zrutl_patch_base.h"

enum { ZRME_MAX_CHANNELS = 18, ZRME_MAX_SO = 18 };

class ZrMeEvtRouter : public ZrUtlPatchBase {
  public:
    explicit ZrMeEvtRouter(ZrHsmEventPump& pump);
    ~ZrMeEvtRouter() override;

    virtual void DispatchToDsp(u32 channel, const ZrHsmEvent& e);
    virtual void DispatchToAcqMgr(const ZrHsmEvent& e);
    virtual void PostToSo(u32 index, const ZrHsmEvent& e);
    virtual void PostToAcqMgr(const ZrHsmEvent& e);
    virtual void PostToPmm(const ZrHsmEvent& e);
    virtual void DispatchToSo(u32 index, const ZrHsmEvent& e);
    virtual void DispatchToAsicInit(const ZrHsmEvent& e);
    virtual void DispatchToBlind(const ZrHsmEvent& e);
    virtual void DispatchToAssisted(const ZrHsmEvent& e);
    virtual void DispatchToSyncIn(const ZrHsmEvent& e);
    virtual void DispatchToSpare(const ZrHsmEvent& e);
    virtual void RegisterChannel(ZrHsmActive* dsp, u32 channel);
    virtual void UnregisterChannel(ZrHsmActive* dsp, u32 channel);
    virtual void RegisterAcqMgr(ZrHsmActive* object);
    virtual void UnregisterAcqMgr(ZrHsmActive* object);
    virtual void RegisterPmm(ZrHsmActive* object);
    virtual void UnregisterPmm(ZrHsmActive* object);
    virtual void RegisterSo(u32 index, ZrHsmActive* object);
    virtual void UnregisterSo(u32 index, ZrHsmActive* object);
    virtual void SetAsicInit(ZrHsm* object) { SetRole(m_pAsicInit, object); }
    virtual void ClearAsicInit(ZrHsm* object) { ClearRole(m_pAsicInit, object); }
    virtual void SetBlind(ZrHsm* object) { SetRole(m_pBlind, object); }
    virtual void ClearBlind(ZrHsm* object) { ClearRole(m_pBlind, object); }
    virtual void SetAssisted(ZrHsm* object) { SetRole(m_pAssisted, object); }
    virtual void ClearAssisted(ZrHsm* object) { ClearRole(m_pAssisted, object); }
    virtual void SetSyncIn(ZrHsm* object) { SetRole(m_pSyncIn, object); }
    virtual void ClearSyncIn(ZrHsm* object) { ClearRole(m_pSyncIn, object); }
    virtual void SetSpare(ZrHsm* object) { SetRole(m_pSpare, object); }
    virtual void ClearSpare(ZrHsm* object) { ClearRole(m_pSpare, object); }

    ZrHsmActive* GetDsp(u32 channel) const {
        return channel < ZRME_MAX_CHANNELS ? m_apDsp[channel] : nullptr;
    }
    ZrHsmActive* GetAcqMgr() const { return m_pAcqMgr; }

  private:
    static void SetRole(ZrHsm*& role, ZrHsm* object);
    static void ClearRole(ZrHsm*& role, ZrHsm* object);
    static void DispatchRole(ZrHsm* role, const ZrHsmEvent& e);

    ZrHsmEventPump& m_rPump;
    ZrHsmActive* m_pAcqMgr;
    ZrHsm* m_pAsicInit;
    ZrHsm* m_pBlind;
    ZrHsm* m_pAssisted;
    ZrHsm* m_pSyncIn;
    ZrHsm* m_pSpare;
    ZrHsmActive* m_pPmm;
    ZrHsmActive* m_apDsp[ZRME_MAX_CHANNELS];
    ZrHsmActive* m_apSo[ZRME_MAX_SO];
};
