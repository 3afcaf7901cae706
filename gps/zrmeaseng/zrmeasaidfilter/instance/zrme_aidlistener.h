// The aid listener: the acquisition manager's object that the aid filter's members report
// to (clock events, user-dynamics changes, word statistics, signal-strength updates).
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

class ZrMeAidListener : public ZrUtlPatchBase {
  public:
    virtual void ClockEvents(u32 kind, const ZrUtlSet96& events) = 0;
    // The motion class changed (the classifier sends 1, 1).
    virtual void UserDynamicsChange(u32 kind, u32 value) = 0;
    // One navigation word decoded: whether it passed parity, and how many words.
    virtual void WordStats(bool ok, u32 count) = 0;
    virtual void SsUpdate(float ss, u8 chan, u16 sv) = 0;
};
