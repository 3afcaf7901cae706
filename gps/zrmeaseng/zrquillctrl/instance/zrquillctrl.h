// The measurement engine's chip-control object as the position engine sees it.
#pragma once

#include "zr_types.h"
#include "zrmem.h"

class ZrHsmEventPump;
class ZrPosEng;

class ZrQuillCtrl {
  public:
    static ZrQuillCtrl* Create(ZrHsmEventPump* pump, ZrPosEng* pe, ZrMemAllocFn alloc, ZrMemFreeFn free,
                               u8 flag, u32 psf);
    static void Destroy(ZrMemFreeFn free);
    void OnAsicData(const u8* data, u32 length);
    void OnExtData(const u8* data, u32 length);
    void TurnAsicOn();
    void AsicToStandby();
    // 1 starts a measurement of the oscillator against the reference input, 0 stops it.
    void MeasureCNTIN(u8 start);
    u32 BytesReceived() const { return m_received; }

  private:
    ZrPosEng* m_pe = nullptr;
    u32 m_received = 0;
};
