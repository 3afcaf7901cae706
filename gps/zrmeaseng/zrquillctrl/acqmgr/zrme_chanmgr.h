// Channel manager: hands the chip's hardware channels to search objects by class (SBAS,
// ordinary, high) and takes them back. Member of the acquisition manager; main thread only.
#pragma once

#include "zr_types.h"
#include "zrme_asic_cfg.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

// The highest channel of the low (ordinary) class; the search objects read it.
extern s16 zrme_last_low_channel;

class ZrMeChanMgr : public ZrUtlPatchBase {
  public:
    enum : u32 { CLASS_SBAS = 1u << 0, CLASS_ORDINARY = 1u << 1, CLASS_HIGH = 1u << 2 };

    ZrMeChanMgr();
    ~ZrMeChanMgr() override;

    virtual void Release(s32 channel);
    // The lowest free channel of the classes in the mask, or -1.
    virtual s32 Reserve(u32 classMask);
    virtual s32 ReserveSbas();
    virtual void UpdateNumChannels(const ZrMeAsicCfg& cfg);

    const ZrUtlSet96& FreeSet() const { return m_otFree; }
    bool IsFree(u32 channel) const { return m_otFree.IsMember(channel); }
    const ZrUtlSet96& HighSet() const { return m_otHigh; }

  private:
    u8 m_ucSbasOnly;
    ZrUtlSet96 m_otFree;
    ZrUtlSet96 m_otSbas;
    ZrUtlSet96 m_otHigh;
    ZrUtlSet96 m_otOrdinary;
};
