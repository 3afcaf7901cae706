/*
 * Range-aid generator: the part the ephemeris manager calls. When a satellite's
 * ephemeris is removed its aid must be rebuilt from other data; until the generator
 * itself is built this records which satellites asked for it.
 */
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

class ZrPeRangeAidGen : public ZrUtlPatchBase {
  public:
    ZrPeRangeAidGen();
    // The ephemeris of (constellation kind, satellite number) was removed.
    void ReaidAfterEphRemoval(u32 kind, u32 number);

    ZrUtlSet96 m_reaid[4];  // per constellation kind, satellites awaiting a new aid
};
