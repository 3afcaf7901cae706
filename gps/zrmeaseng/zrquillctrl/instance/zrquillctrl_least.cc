// Until the measurement engine is in, the chip-control object only takes the chip's bytes
// (counting them) and reports the chip as started and stopped at once.
#include <new>

#include "zrpe_poseng.h"
#include "zrquillctrl.h"
#include "zrutl_log.h"

namespace {
alignas(ZrQuillCtrl) u8 g_storage[sizeof(ZrQuillCtrl)];
ZrQuillCtrl* g_ctrl;
}  // namespace

ZrQuillCtrl* ZrQuillCtrl::Create(ZrHsmEventPump*, ZrPosEng* pe, ZrMemAllocFn, ZrMemFreeFn, u8, u32) {
    if (!g_ctrl) g_ctrl = new (g_storage) ZrQuillCtrl();
    g_ctrl->m_pe = pe;
    g_ctrl->m_received = 0;
    return g_ctrl;
}

void ZrQuillCtrl::Destroy(ZrMemFreeFn) {
    if (g_ctrl) g_ctrl->~ZrQuillCtrl();
    g_ctrl = nullptr;
}

void ZrQuillCtrl::OnAsicData(const u8*, u32 length) {
    m_received += length;
    if (zrutl_log_enabled(0x1E))
        zrutl_log->Printf(0x1E, "ZrQuillCtrl::OnAsicData(%u) total %u\n", (unsigned)length,
                          (unsigned)m_received);
}

void ZrQuillCtrl::OnExtData(const u8*, u32) {}

void ZrQuillCtrl::TurnAsicOn() {
    if (m_pe) m_pe->AsicStarted();
}

void ZrQuillCtrl::AsicToStandby() {
    if (m_pe) m_pe->AsicStopped();
}

// No chip measurement here yet: the call is only logged, and no result comes back.
void ZrQuillCtrl::MeasureCNTIN(u8 start) {
    if (zrutl_log_enabled(0x1E)) zrutl_log->Printf(0x1E, "ZrQuillCtrl::MeasureCNTIN(%u)\n", (unsigned)start);
}
