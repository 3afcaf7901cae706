// What the measurement engine hands to the position engine: the epoch's measurement set
// and the navigation data the frame managers finish. The position-engine side implements
// it; records passed in stay the caller's and are only read.
#pragma once

#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"

class ZrMePeIf : public ZrUtlPatchBase {
  public:
    virtual void SetSIGMeasuement(const ZrMeas& meas) = 0;
    virtual void SetGpsSubframe(const ZrMeGpsSubframe& subframe) = 0;
    virtual void SetSbasFrame(const ZrMeSbasFrame& frame) = 0;
    virtual void SetGlnsString(const ZrMeGlnsString& string) = 0;
    virtual void SetDataBits(const ZrMeDataBits& bits) = 0;
};
