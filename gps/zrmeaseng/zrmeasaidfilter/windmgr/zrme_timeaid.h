// The time fields of the satellite aid set the window manager keeps, as the GPS frame
// managers read them to check a channel's time of week.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"

class ZrMeTimeAid : public ZrUtlPatchBase {
  public:
    // GPS time of week (s), its uncertainty (s) and the chip ms it refers to.
    virtual void GetGpsTimeAid(double& towSec, double& uncSec, u32& lms) const = 0;
};
