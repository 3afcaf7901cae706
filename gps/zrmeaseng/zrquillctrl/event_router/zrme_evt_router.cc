/*
 * Keeps a bare pointer for each role and a table slot for each channel and search object, and
 * passes events through them. Dispatch calls run the target's state machine at once, while Post
 * calls go through zrme_post into its queue for the pump to deliver later. Registering claims an
 * empty slot and joins the pump; unregistering undoes both. Nothing here owns the objects, so each
 * must be unregistered before it is destroyed.
 */
#include "zrme_evt_router.h"

#include "zrutl_log.h"

static void zrme_evt_router_hook(void) {}

ZrMeEvtRouter::ZrMeEvtRouter(ZrHsmEventPump& pump)
    : m_rPump(pump),
      m_pAcqMgr(nullptr),
      m_pAsicInit(nullptr),
      m_pBlind(nullptr),
      m_pAssisted(nullptr),
      m_pSyncIn(nullptr),
      m_pSpare(nullptr),
      m_pPmm(nullptr) {
    CheckPatch(zrme_evt_router_hook);
    // The tables must start out null, because registration asserts an empty slot and DispatchToDsp
    // tests for one.
    for (u32 i = 0; i < ZRME_MAX_CHANNELS; ++i) m_apDsp[i] = nullptr;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) m_apSo[i] = nullptr;
}

ZrMeEvtRouter::~ZrMeEvtRouter() {}

void ZrMeEvtRouter::DispatchRole(ZrHsm* role, const ZrHsmEvent& e) {
    ZR_ASSERT(role != nullptr);
    role->Dispatch(&e);
}

// Signal and parameter are passed on separately, so the caller's event may be a local that ends
// with the call.
static void zrme_post(ZrHsmActive* target, const ZrHsmEvent& e) {
    ZR_ASSERT(target != nullptr);
    // A full queue loses the event; the framework reports that.
    target->m_queue.PostFifo(e.signal, e.parameter);
}

void ZrMeEvtRouter::DispatchToDsp(u32 channel, const ZrHsmEvent& e) {
    ZR_ASSERT(channel < ZRME_MAX_CHANNELS);
    if (m_apDsp[channel]) m_apDsp[channel]->Dispatch(&e);
}

void ZrMeEvtRouter::DispatchToAcqMgr(const ZrHsmEvent& e) {
    DispatchRole(m_pAcqMgr, e);
}

void ZrMeEvtRouter::PostToSo(u32 index, const ZrHsmEvent& e) {
    ZR_ASSERT(index < ZRME_MAX_SO);
    zrme_post(m_apSo[index], e);
}

void ZrMeEvtRouter::PostToAcqMgr(const ZrHsmEvent& e) {
    zrme_post(m_pAcqMgr, e);
}
void ZrMeEvtRouter::PostToPmm(const ZrHsmEvent& e) {
    zrme_post(m_pPmm, e);
}

void ZrMeEvtRouter::DispatchToSo(u32 index, const ZrHsmEvent& e) {
    ZR_ASSERT(index < ZRME_MAX_SO);
    DispatchRole(m_apSo[index], e);
}

void ZrMeEvtRouter::DispatchToAsicInit(const ZrHsmEvent& e) {
    DispatchRole(m_pAsicInit, e);
}
void ZrMeEvtRouter::DispatchToBlind(const ZrHsmEvent& e) {
    DispatchRole(m_pBlind, e);
}
void ZrMeEvtRouter::DispatchToAssisted(const ZrHsmEvent& e) {
    DispatchRole(m_pAssisted, e);
}
void ZrMeEvtRouter::DispatchToSyncIn(const ZrHsmEvent& e) {
    DispatchRole(m_pSyncIn, e);
}
void ZrMeEvtRouter::DispatchToSpare(const ZrHsmEvent& e) {
    DispatchRole(m_pSpare, e);
}

void ZrMeEvtRouter::RegisterChannel(ZrHsmActive* dsp, u32 channel) {
    ZR_LOG(119, "<EVT_ROUTER><RegisterChannel><ChNum=%i>\n", (int)channel);
    ZR_ASSERT(channel < ZRME_MAX_CHANNELS);
    // Replacing a channel's object takes an unregister first; the check comes before the pump is
    // touched.
    ZR_ASSERT(m_apDsp[channel] == nullptr);
    m_rPump.Add(dsp);
    m_apDsp[channel] = dsp;
}

void ZrMeEvtRouter::UnregisterChannel(ZrHsmActive* dsp, u32 channel) {
    ZR_LOG(119, "<EVT_ROUTER><UN-RegisterChannel><ChNum=%i>\n", (int)channel);
    ZR_ASSERT(channel < ZRME_MAX_CHANNELS);
    // Comparing with the caller's object keeps a late unregister from removing a successor on the
    // same channel.
    ZR_ASSERT(m_apDsp[channel] == dsp);
    m_rPump.Remove(dsp);
    m_apDsp[channel] = nullptr;
}

void ZrMeEvtRouter::RegisterAcqMgr(ZrHsmActive* object) {
    ZR_ASSERT(m_pAcqMgr == nullptr);
    m_rPump.Add(object);
    m_pAcqMgr = object;
}

void ZrMeEvtRouter::UnregisterAcqMgr(ZrHsmActive* object) {
    // With no manager registered this returns quietly, so a second call does no harm. Channels and
    // search objects differ: there, unregistering an object from an empty slot asserts.
    if (!m_pAcqMgr) return;
    ZR_ASSERT(m_pAcqMgr == object);
    m_rPump.Remove(object);
    m_pAcqMgr = nullptr;
}

void ZrMeEvtRouter::RegisterPmm(ZrHsmActive* object) {
    ZR_ASSERT(m_pPmm == nullptr);
    m_rPump.Add(object);
    m_pPmm = object;
}

void ZrMeEvtRouter::UnregisterPmm(ZrHsmActive* object) {
    if (!m_pPmm) return;
    ZR_ASSERT(m_pPmm == object);
    m_rPump.Remove(object);
    m_pPmm = nullptr;
}

void ZrMeEvtRouter::RegisterSo(u32 index, ZrHsmActive* object) {
    ZR_ASSERT(index < ZRME_MAX_SO);
    ZR_ASSERT(m_apSo[index] == nullptr);
    m_rPump.Add(object);
    m_apSo[index] = object;
}

void ZrMeEvtRouter::UnregisterSo(u32 index, ZrHsmActive* object) {
    ZR_ASSERT(index < ZRME_MAX_SO);
    ZR_ASSERT(m_apSo[index] == object);
    m_rPump.Remove(object);
    m_apSo[index] = nullptr;
}

// Taking the pointer by reference lets one helper serve all the dispatch-only roles, which never
// enter the pump.
void ZrMeEvtRouter::SetRole(ZrHsm*& role, ZrHsm* object) {
    ZR_ASSERT(role == nullptr);
    role = object;
}

void ZrMeEvtRouter::ClearRole(ZrHsm*& role, ZrHsm* object) {
    // A second clear with the same object asserts, since the role is already null by then.
    ZR_ASSERT(role == object);
    role = nullptr;
}
