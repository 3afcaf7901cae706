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

    // The aid table is not kept yet: there is never an aid, and regenerating finds none.
    bool HasSatAid() const { return false; }
    bool HasEnoughAid() const { return false; }
    bool Regenerate(u32 lms, bool reset) {
        ++m_uRegenerations;
        return HasSatAid();
    }

    ZrUtlSet96 m_reaid[4];  // per constellation kind, satellites awaiting a new aid
    u8 m_bWokeFromSleep = 0;
    u32 m_uRegenerations = 0;
};
